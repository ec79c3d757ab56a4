/*
 * Parses the host's arguments into HostOptions, driven by two tables. kCommands gives each command
 * a bit, and OptionRules lists each option with the commands it belongs to and either a flag
 * setter or a value parser. ParseCommandLine looks up the command, passes each known option to
 * TakeOption and collects the rest; TakePositional and, for render, ChooseRenderOutput run after
 * the loop, because they depend on options that may stand anywhere after the command. Each failure
 * ends the parse with false and one line in error, while fields already set stay set.
 */
#include "command_line.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>

// Written by hand: neither kCommands nor OptionRules feeds it, so a new command or option has to
// be added here too.
const char kUsage[] =
    "usage: qvhost info DLL\n"
    "       qvhost render DLL [SOUND] (--png FOLDER | --raw FILE|- | --yuv FILE|- | --draw-only)\n"
    "                     [--fps N] [--size WxH] [--frames FIRST-LAST] [--pre-roll] [--inspect]\n"
    "                     [--background AARRGGBB] [--no-progress] [--times] [--clock-start MS]\n"
    "                     [--check]\n"
    "       qvhost play DLL [SOUND | --capture [DEVICE]] [--size WxH] [--latency MS] [--seconds S]\n"
    "                   [--fps N] [--inspect] [--fullscreen] [--next DLL] [--background AARRGGBB]\n"
    "                   [--check]\n"
    "       qvhost devices\n"
    "       qvhost sound [SOUND] OUT.wav | qvhost sound SOUND --check\n"
    "       qvhost check DLL [--check-frames N]\n"
    "       qvhost soak DLL [SOUND] [--seconds S] [--fps N] [--size WxH] [--every FRAMES]\n"
    "                   [--warm-up FRAMES] [--tolerance KB] [--background AARRGGBB]\n"
    "                   [--clock-start MS]\n"
    "SOUND is a WAV file; without one the built-in demo track plays. --capture follows what a\n"
    "capture device hears (by default what the machine is playing); devices lists them.\n"
    "In play's window: F11, Alt+Enter or a double-click toggles full screen, Tab switches to the\n"
    "other plug-in (--next, else ours beside DLL), Space pauses a file, Left and Right seek 5 s,\n"
    "Escape leaves full screen or ends.\n"
    "--pre-roll sends the frames before --frames first, unread, for a plug-in that carries state.\n"
    "--frames - reads FIRST-LAST lines from standard input once the plug-in is ready and draws\n"
    "each range in turn until the input ends (with --pre-roll, forward only, the frames between\n"
    "ranges sent unread), so that a process can start before it knows its frames and go on.\n"
    "--raw writes RGBA frames, --yuv yuv420p ones (BT.601 limited range, odd sides padded with\n"
    "black); --draw-only draws them and reads nothing back. --check judges the options, the sound,\n"
    "the frame range, the size, the DLL and that the output can be written, without drawing, and\n"
    "prints the plan; play --check judges play's the same way without opening a window; sound\n"
    "--check reads only the file's header and prints its length, rate, channels and format.\n"
    "--times writes what the pre-roll took and what the frames drawn so far took, a few times\n"
    "a second, on standard error: \"qvhost: times: pre-roll N frames M ms\" and\n"
    "\"qvhost: times: drawn N frames M ms\", after \"qvhost: times: frames FIRST-LAST\" for a range\n"
    "read from standard input.\n"
    "soak draws S simulated seconds (default 3600) over the sound, looped, and samples memory,\n"
    "GDI and USER objects and live textures; it exits 4 if they grew after the warm-up.\n";

namespace {

// The commands, one bit each, so that every option can say which of them it belongs to.
enum CommandBit : unsigned {
  // Distinct powers of two, so that rules can join them with |; 0 is left free to mean no command.
  kInfo = 1, kRender = 2, kPlay = 4, kSound = 8, kSoak = 16, kCheck = 32, kDevices = 64,
};

const struct {
  const char* name;
  unsigned bit;
} kCommands[] = {{"info", kInfo},   {"render", kRender}, {"play", kPlay},      {"sound", kSound},
                 {"soak", kSoak},   {"check", kCheck},   {"devices", kDevices}};

unsigned CommandBitOf(const std::string& command) {
  for (const auto& known : kCommands) {
    if (command == known.name) return known.bit;
  }
  return 0;
}

// "render, play and soak"
std::string CommandNames(unsigned bits) {
  std::vector<std::string> names;
  for (const auto& known : kCommands) {
    if (bits & known.bit) names.push_back(known.name);
  }
  std::string text;
  // The first name gets no separator, the last " and ", those between ", ". The test for the first
  // comes before that for the last, so a single name stands bare.
  for (size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

// True for empty text, so callers check for that themselves. The cast matters because the ctype
// functions are undefined for most negative values, which a plain char can hold for bytes above
// 127.
bool AllOf(const std::string& text, int (*isClass)(int)) {
  for (char c : text) {
    if (!isClass(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Digits only: no sign, no spaces, no base prefix; strtoll alone would take all of them.
bool ParseInt(const std::string& text, long long low, long long high, long long& value) {
  // Eighteen digits at most stay below 10^18, which long long holds, so strtoll cannot overflow
  // and errno needs no look. The limit counts leading zeros too. The largest bound in use, 2^53,
  // has 16 digits.
  if (text.empty() || text.size() > 18 || !AllOf(text, isdigit)) return false;
  value = strtoll(text.c_str(), nullptr, 10);
  return value >= low && value <= high;
}

// A plain decimal, "12", "12.5", ".5" or "12.": no sign, exponent, inf, nan or hex float, so
// that whatever passes is finite and means what it reads as.
bool ParseDecimal(const std::string& text, double low, double high, double& value) {
  // Without a point, find gives npos and substr(0, npos) is the whole text. The split is at the
  // first point, so "1.2.3" leaves "2.3" as the fraction and fails the digit test; "." leaves two
  // empty parts and is refused.
  const size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  if (whole.empty() && fraction.empty()) return false;
  if (!AllOf(whole, isdigit) || !AllOf(fraction, isdigit) || whole.size() > 15) return false;
  value = strtod(text.c_str(), nullptr);
  return value >= low && value <= high;
}

// One to eight hexadecimal digits, AARRGGBB from the last digit back.
bool ParseColour(const std::string& text, uint32_t& colour) {
  // Eight hex digits fill 32 bits exactly, so the cast loses nothing. Short text leaves the upper
  // bytes 0: "FF" gives 0x000000FF, blue with alpha 0.
  if (text.empty() || text.size() > 8 || !AllOf(text, isxdigit)) return false;
  colour = uint32_t(strtoul(text.c_str(), nullptr, 16));
  return true;
}

bool ParseSize(const std::string& text, int& width, int& height, std::string& error) {
  const size_t x = text.find('x');
  long long w = 0, h = 0;
  // 0 passes ParseInt here so that "0x720" is told it is empty rather than malformed. The upper
  // bound of 2^30 keeps both casts to int lossless.
  if (x == std::string::npos || !ParseInt(text.substr(0, x), 0, 1 << 30, w) ||
      !ParseInt(text.substr(x + 1), 0, 1 << 30, h)) {
    error = "size '" + text + "' is not WIDTHxHEIGHT (whole numbers, a small x between)";
    return false;
  }
  if (w < 1 || h < 1) {
    error = "size " + text + " is empty: width and height must be at least 1";
    return false;
  }
  width = int(w);
  height = int(h);
  return true;
}

bool ParseRange(const std::string& text, int& first, int& last, std::string& error) {
  const size_t dash = text.find('-');
  // -1 marks an open end and stays only when the dash is the last character: "40-" gives 40 and
  // -1, "40" gives 40 and 40. ParseInt takes no sign, so -1 cannot come from the text; "-5" fails
  // on its empty first part.
  long long a = 0, b = -1;
  const bool ok = dash == std::string::npos
                      ? ParseInt(text, 0, 1 << 30, a) && (b = a, true)
                      : ParseInt(text.substr(0, dash), 0, 1 << 30, a) &&
                            (dash + 1 == text.size() || ParseInt(text.substr(dash + 1), 0, 1 << 30, b));
  if (!ok || (b >= 0 && b < a)) {
    error = "frame range '" + text + "' is not FIRST-LAST (or FIRST- for the rest)";
    return false;
  }
  first = int(a);
  last = int(b);
  return true;
}

// A whole-number option: the value within [low, high], or one line that names the range.
bool WholeNumber(const std::string& v, long long low, long long high, const std::string& what, int& out,
                 std::string& error) {
  // Parsed as long long and narrowed after the range check, so high must fit an int; the callers
  // go no higher than 2^30.
  long long number = 0;
  if (!ParseInt(v, low, high, number)) {
    error = what + " '" + v + "' is not a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    return false;
  }
  out = int(number);
  return true;
}

bool DecimalNumber(const std::string& v, double low, double high, const std::string& what, const char* unit,
                   double& out, std::string& error) {
  if (ParseDecimal(v, low, high, out)) return true;
  char range[80];
  // %g shows six significant digits, enough to print 604800 in full; a longer limit would come out
  // rounded.
  snprintf(range, sizeof range, " from %g to %g", low, high);
  error = what + " '" + v + "' is not a number of " + unit + range + " (digits and a point)";
  return false;
}

// Takes whatever text it is given and answers true, the shape a ValueParser needs. Empty text does
// not get this far, because IsValue refuses it, which lets ChooseRenderOutput read an empty path
// as not given.
bool PathValue(const std::string& v, std::string& out) {
  out = v;
  return true;
}

using ValueParser = std::function<bool(const std::string& value, HostOptions& options, std::string& error)>;
using FlagSetter = std::function<void(HostOptions& options)>;

// One row of the option table. Just one of flag and parse is set, the other being nullptr:
// TakeOption tests flag first and otherwise calls parse, so a row with neither would call an empty
// function.
struct OptionRule {
  const char* name;
  unsigned commands;   // the commands it belongs to
  FlagSetter flag;     // set for an option without a value
  ValueParser parse;   // set for an option with one
};

// Past a week, a play or a soak is a typing mistake; ten seconds of output delay is none that
// a listener would sit through.
const double kLongestSeconds = 604800;
const double kLongestLatencyMs = 10000;

// Built on the first call and kept until the program ends. TakeOption recognises a repeated option
// by its rule's address, so the list must not be changed or copied once parsing starts.
const std::vector<OptionRule>& OptionRules() {
  static const std::vector<OptionRule> rules = {
      {"--inspect", kRender | kPlay, [](HostOptions& o) { o.inspect = true; }, nullptr},
      {"--no-progress", kRender, [](HostOptions& o) { o.progress = false; }, nullptr},
      {"--times", kRender, [](HostOptions& o) { o.times = true; }, nullptr},
      {"--pre-roll", kRender, [](HostOptions& o) { o.preRoll = true; }, nullptr},
      {"--draw-only", kRender, [](HostOptions& o) { o.drawOnly = true; }, nullptr},
      {"--check", kRender | kPlay | kSound, [](HostOptions& o) { o.check = true; }, nullptr},
      {"--capture", kPlay, [](HostOptions& o) { o.capture = true; }, nullptr},
      {"--fullscreen", kPlay, [](HostOptions& o) { o.fullScreen = true; }, nullptr},
      {"--next", kPlay, nullptr,
       [](const std::string& v, HostOptions& o, std::string&) { return PathValue(v, o.nextDll); }},
      {"--fps", kRender | kPlay | kSoak, nullptr,
       [](const std::string& v, HostOptions& o, std::string& e) {
         return WholeNumber(v, 1, 1000, "frame rate", o.fps, e);
       }},
      {"--size", kRender | kPlay | kSoak, nullptr,
       [](const std::string& v, HostOptions& o, std::string& e) { return ParseSize(v, o.width, o.height, e); }},
      {"--frames", kRender, nullptr,
       [](const std::string& v, HostOptions& o, std::string& e) {
         // The assignment is also the answer, true. "-" is caught before ParseRange, which would
         // refuse it, and the frame fields keep what they had.
         if (v == "-") return o.rangeFromInput = true;
         return ParseRange(v, o.firstFrame, o.lastFrame, e);
       }},
      {"--png", kRender, nullptr,
       [](const std::string& v, HostOptions& o, std::string&) { return PathValue(v, o.pngFolder); }},
      {"--raw", kRender, nullptr,
       [](const std::string& v, HostOptions& o, std::string&) { return PathValue(v, o.rawPath); }},
      {"--yuv", kRender, nullptr,
       [](const std::string& v, HostOptions& o, std::string&) { return PathValue(v, o.yuvPath); }},
      {"--background", kRender | kPlay | kSoak, nullptr,
       [](const std::string& v, HostOptions& o, std::string& e) {
         if (ParseColour(v, o.backColour)) return true;
         e = "background '" + v + "' is not a hexadecimal AARRGGBB colour (one to eight hex digits)";
         return false;
       }},
      {"--clock-start", kRender | kSoak, nullptr,
       [](const std::string& v, HostOptions& o, std::string& e) {
         // Not WholeNumber, whose result is an int: the bound here needs 54 bits.
         long long start = 0;
         // Up to 2^53 ms: frame times stay exact in a double from there on.
         if (!ParseInt(v, 0, 1LL << 53, start)) {
           e = "clock start '" + v + "' is not a whole number of milliseconds from 0 to 2^53";
           return false;
         }
         o.clockStartMs = uint64_t(start);
         return true;
       }},
      {"--check-frames", kCheck, nullptr,
       [](const std::string& v, HostOptions& o, std::string& e) {
         return WholeNumber(v, 10, 1000000, "frame count", o.checkFrames, e);
       }},
      {"--every", kSoak, nullptr,
       [](const std::string& v, HostOptions& o, std::string& e) {
         return WholeNumber(v, 1, 1 << 30, "--every", o.sampleEvery, e);
       }},
      {"--warm-up", kSoak, nullptr,
       [](const std::string& v, HostOptions& o, std::string& e) {
         return WholeNumber(v, 0, 1 << 30, "--warm-up", o.warmUpFrames, e);
       }},
      {"--tolerance", kSoak, nullptr,
       [](const std::string& v, HostOptions& o, std::string& e) {
         return WholeNumber(v, 0, 1 << 30, "--tolerance", o.toleranceKb, e);
       }},
      {"--latency", kPlay, nullptr,
       [](const std::string& v, HostOptions& o, std::string& e) {
         return DecimalNumber(v, 0, kLongestLatencyMs, "latency", "milliseconds", o.latencyMs, e);
       }},
      {"--seconds", kPlay | kSoak, nullptr,
       [](const std::string& v, HostOptions& o, std::string& e) {
         return DecimalNumber(v, 0, kLongestSeconds, "duration", "seconds", o.seconds, e);
       }},
  };
  return rules;
}

// Compares the whole argument, so "--fps=30" matches no rule and is reported as an unknown option.
// The pointer stays valid because the table is static; null means no such option.
const OptionRule* FindRule(const std::string& name) {
  for (const OptionRule& rule : OptionRules()) {
    if (name == rule.name) return &rule;
  }
  return nullptr;
}

// An option's value is the next argument unless that is missing or is itself an option: a
// forgotten value must not swallow the option after it.
bool IsValue(const std::vector<std::string>& arguments, size_t i) {
  // The length is checked first, as i may be one past the end. A lone "-" counts as a value, which
  // --raw, --yuv and --frames rely on, and so does "-5", which the option's own parser then
  // judges.
  return i < arguments.size() && !arguments[i].empty() && arguments[i].compare(0, 2, "--") != 0;
}

// One option at arguments[i] (and its value): false with one line when it is not the command's,
// is given twice or its value is wrong. i ends on the last argument taken.
bool TakeOption(const OptionRule& rule, const std::vector<std::string>& arguments, size_t& i, unsigned command,
                std::vector<const OptionRule*>& seen, HostOptions& options, std::string& error) {
  const std::string name = rule.name;
  // command is a single bit, so one & tells whether the rule lists it. This comes before the value
  // is looked at, so a misplaced option is reported as such even when its value is missing too.
  if (!(rule.commands & command)) {
    error = name + " is an option of " + CommandNames(rule.commands) + ", not of " + options.command;
    return false;
  }
  for (const OptionRule* earlier : seen) {
    if (earlier == &rule) {
      error = name + " is given twice";
      return false;
    }
  }
  seen.push_back(&rule);
  if (rule.flag) {
    rule.flag(options);
    return true;
  }
  if (!IsValue(arguments, i + 1)) {
    error = name + " needs a value";
    return false;
  }
  // Moves the caller's i onto the value; the loop's own ++i then steps past it.
  return rule.parse(arguments[++i], options, error);
}

// The positional arguments: DLL [SOUND] (DLL [DEVICE] with --capture), [SOUND] OUT.wav for
// sound, nothing for devices.
bool TakePositional(const std::vector<std::string>& positional, HostOptions& options, std::string& error) {
  const std::string& command = options.command;
  // With --check the single argument is the file to read; without it the last one is the file to
  // write. That is why this case has to come before the general one for sound.
  if (command == "sound" && options.check) {
    if (positional.size() != 1) {
      error = "sound --check needs SOUND";
      return false;
    }
    options.sound = positional[0];
    return true;
  }
  if (command == "sound") {
    if (positional.empty() || positional.size() > 2) {
      error = "sound needs [SOUND] OUT.wav";
      return false;
    }
    options.wavOut = positional.back();
    if (positional.size() == 2) options.sound = positional[0];
    return true;
  }
  if (command == "devices") {
    if (positional.empty()) return true;
    error = "devices takes no arguments";
    return false;
  }
  const bool dllOnly = command == "info" || command == "check";
  if (positional.empty() || positional.size() > (dllOnly ? 1u : 2u)) {
    error = command + (dllOnly ? " needs DLL" : " needs DLL [SOUND]");
    return false;
  }
  options.dll = positional[0];
  // The conditional picks the field to assign to: "play a.dll Mic --capture" stores Mic as
  // captureDevice and leaves sound alone.
  if (positional.size() == 2) (options.capture ? options.captureDevice : options.sound) = positional[1];
  return true;
}

// Render's one output; with --check, none is needed and none is opened.
bool ChooseRenderOutput(HostOptions& options, std::string& error) {
  const struct {
    bool given;
    RenderTo to;
  } outputs[] = {{!options.pngFolder.empty(), RenderTo::kPngFolder},
                 {!options.rawPath.empty(), RenderTo::kRawFile},
                 {!options.yuvPath.empty(), RenderTo::kYuvFile},
                 {options.drawOnly, RenderTo::kNothing}};
  // The outputs are all counted before the number is judged. renderTo ends as the last one given,
  // which matters only when the count is 1, since two or more are refused below, with --check as
  // well.
  int given = 0;
  for (const auto& output : outputs) {
    if (!output.given) continue;
    ++given;
    options.renderTo = output.to;
  }
  if (given == 0 && options.check) options.renderTo = RenderTo::kNothing;
  if (given == 1 || (given == 0 && options.check)) return true;
  error = "render writes one of --png FOLDER, --raw FILE or --yuv FILE (- for standard output), or --draw-only";
  return false;
}

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& arguments, HostOptions& options, std::string& error) {
  if (arguments.empty()) {
    error = "no command given";
    return false;
  }
  options.command = arguments[0];
  const unsigned command = CommandBitOf(options.command);
  if (!command) {
    error = "unknown command '" + options.command + "'";
    return false;
  }
  std::vector<std::string> positional;
  std::vector<const OptionRule*> seen;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    const OptionRule* rule = FindRule(a);
    // Known options are tried first, so whatever else starts with a dash and has more after it is
    // an error. A lone "-" is a positional argument here.
    if (rule) {
      if (!TakeOption(*rule, arguments, i, command, seen, options, error)) return false;
    } else if (a.size() > 1 && a[0] == '-') {
      error = "unknown option " + a;
      return false;
    } else {
      positional.push_back(a);
    }
  }
  if (!TakePositional(positional, options, error)) return false;
  return options.command != "render" || ChooseRenderOutput(options, error);
}

// Gives code outside this file the same rules as --frames, apart from "-", which is refused here:
// one number is a single frame, and an open end comes back as last = -1.
bool ParseFrameRange(const std::string& text, int& first, int& last, std::string& error) {
  return ParseRange(text, first, last, error);
}
