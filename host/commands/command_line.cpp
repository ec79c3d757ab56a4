#include "command_line.h"

#include <cerrno>
#include <cstdlib>
#include <functional>

const char kUsage[] =
    "usage: qvhost info DLL\n"
    "       qvhost render DLL [SOUND] (--png FOLDER | --raw FILE|- | --yuv FILE|- | --draw-only)\n"
    "                     [--fps N] [--size WxH] [--frames FIRST-LAST] [--pre-roll] [--inspect]\n"
    "                     [--background AARRGGBB] [--no-progress] [--clock-start MS] [--check]\n"
    "       qvhost play DLL [SOUND | --capture [DEVICE]] [--size WxH] [--latency MS] [--seconds S]\n"
    "                   [--fps N] [--inspect] [--fullscreen] [--next DLL]\n"
    "       qvhost devices\n"
    "       qvhost sound [SOUND] OUT.wav | qvhost sound SOUND --check\n"
    "       qvhost check DLL [--check-frames N]\n"
    "       qvhost soak DLL [SOUND] [--seconds S] [--fps N] [--size WxH] [--every FRAMES]\n"
    "                   [--warm-up FRAMES] [--tolerance KB]\n"
    "SOUND is a WAV file; without one the built-in demo track plays. --capture follows what a\n"
    "capture device hears (by default what the machine is playing); devices lists them.\n"
    "In play's window: F11, Alt+Enter or a double-click toggles full screen, Tab switches to the\n"
    "other plug-in (--next, else ours beside DLL), Space pauses a file, Left and Right seek 5 s,\n"
    "Escape leaves full screen or ends.\n"
    "--pre-roll sends the frames before --frames first, unread, for a plug-in that carries state.\n"
    "--raw writes RGBA frames, --yuv yuv420p ones (BT.601 limited range, odd sides padded with\n"
    "black); --draw-only draws them and reads nothing back. --check judges the options, the sound,\n"
    "the frame range, the size and the DLL without drawing or writing, and prints the plan; sound\n"
    "--check reads only the file's header and prints its length, rate, channels and format.\n"
    "soak draws S simulated seconds (default 3600) over the sound, looped, and samples memory,\n"
    "GDI and USER objects and live textures; it exits 4 if they grew after the warm-up.\n";

namespace {

bool ParseInt(const std::string& text, long long low, long long high, long long& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  value = strtoll(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && value >= low && value <= high;
}

bool ParseNumber(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = strtod(text.c_str(), &end);
  return *end == '\0';
}

bool ParseSize(const std::string& text, int& width, int& height, std::string& error) {
  const size_t x = text.find_first_of("xX");
  long long w = 0, h = 0;
  if (x == std::string::npos || !ParseInt(text.substr(0, x), 0, 1 << 30, w) ||
      !ParseInt(text.substr(x + 1), 0, 1 << 30, h)) {
    error = "size '" + text + "' is not WIDTHxHEIGHT";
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

// A whole-number option: the value within [low, high], or one line saying what it should be.
bool WholeNumber(const std::string& v, long long low, long long high, const std::string& what, int& out,
                 std::string& error) {
  long long number = 0;
  if (!ParseInt(v, low, high, number)) {
    error = what;
    return false;
  }
  out = int(number);
  return true;
}

using ValueParser = std::function<bool(const std::string& value, HostOptions& options, std::string& error)>;
using FlagSetter = std::function<void(HostOptions& options)>;

struct OptionRule {
  const char* name;
  FlagSetter flag;     // set for an option without a value
  ValueParser parse;   // set for an option with one
};

const std::vector<OptionRule>& OptionRules() {
  static const std::vector<OptionRule> rules = {
      {"--inspect", [](HostOptions& o) { o.inspect = true; }, nullptr},
      {"--no-progress", [](HostOptions& o) { o.progress = false; }, nullptr},
      {"--pre-roll", [](HostOptions& o) { o.preRoll = true; }, nullptr},
      {"--draw-only", [](HostOptions& o) { o.drawOnly = true; }, nullptr},
      {"--check", [](HostOptions& o) { o.check = true; }, nullptr},
      {"--capture", [](HostOptions& o) { o.capture = true; }, nullptr},
      {"--fullscreen", [](HostOptions& o) { o.fullScreen = true; }, nullptr},
      {"--next", nullptr,
       [](const std::string& v, HostOptions& o, std::string&) {
         o.nextDll = v;
         return true;
       }},
      {"--fps", nullptr,
       [](const std::string& v, HostOptions& o, std::string& e) {
         return WholeNumber(v, 1, 1000, "frame rate '" + v + "' is not a whole number from 1 to 1000", o.fps, e);
       }},
      {"--size", nullptr,
       [](const std::string& v, HostOptions& o, std::string& e) { return ParseSize(v, o.width, o.height, e); }},
      {"--frames", nullptr,
       [](const std::string& v, HostOptions& o, std::string& e) {
         return ParseRange(v, o.firstFrame, o.lastFrame, e);
       }},
      {"--png", nullptr,
       [](const std::string& v, HostOptions& o, std::string&) {
         o.pngFolder = v;
         return true;
       }},
      {"--raw", nullptr,
       [](const std::string& v, HostOptions& o, std::string&) {
         o.rawPath = v;
         return true;
       }},
      {"--yuv", nullptr,
       [](const std::string& v, HostOptions& o, std::string&) {
         o.yuvPath = v;
         return true;
       }},
      {"--background", nullptr,
       [](const std::string& v, HostOptions& o, std::string& e) {
         char* end = nullptr;
         const unsigned long colour = strtoul(v.c_str(), &end, 16);
         if (v.empty() || *end != '\0') {
           e = "background '" + v + "' is not a hexadecimal AARRGGBB colour";
           return false;
         }
         o.backColour = uint32_t(colour);
         return true;
       }},
      {"--clock-start", nullptr,
       [](const std::string& v, HostOptions& o, std::string& e) {
         long long start = 0;
         // Up to 2^53 ms: frame times stay exact in a double from there on.
         if (!ParseInt(v, 0, 1LL << 53, start)) {
           e = "clock start '" + v + "' is not a whole number of milliseconds from 0 to 2^53";
           return false;
         }
         o.clockStartMs = uint64_t(start);
         return true;
       }},
      {"--check-frames", nullptr,
       [](const std::string& v, HostOptions& o, std::string& e) {
         return WholeNumber(v, 10, 1000000, "frame count '" + v + "' is not a whole number from 10 to 1000000",
                            o.checkFrames, e);
       }},
      {"--every", nullptr,
       [](const std::string& v, HostOptions& o, std::string& e) {
         return WholeNumber(v, 1, 1 << 30, "--every '" + v + "' is not a whole number from 1", o.sampleEvery, e);
       }},
      {"--warm-up", nullptr,
       [](const std::string& v, HostOptions& o, std::string& e) {
         return WholeNumber(v, 0, 1 << 30, "--warm-up '" + v + "' is not a whole number from 0", o.warmUpFrames, e);
       }},
      {"--tolerance", nullptr,
       [](const std::string& v, HostOptions& o, std::string& e) {
         return WholeNumber(v, 0, 1 << 30, "--tolerance '" + v + "' is not a whole number from 0", o.toleranceKb, e);
       }},
      {"--latency", nullptr,
       [](const std::string& v, HostOptions& o, std::string& e) {
         if (ParseNumber(v, o.latencyMs)) return true;
         e = "latency '" + v + "' is not a number of milliseconds";
         return false;
       }},
      {"--seconds", nullptr,
       [](const std::string& v, HostOptions& o, std::string& e) {
         // NaN passes here and is refused by the command that knows the run's length.
         if (!ParseNumber(v, o.seconds) || o.seconds < 0) {
           e = "duration '" + v + "' is not a number of seconds";
           return false;
         }
         return true;
       }},
  };
  return rules;
}

const OptionRule* FindRule(const std::string& name) {
  for (const OptionRule& rule : OptionRules()) {
    if (name == rule.name) return &rule;
  }
  return nullptr;
}

// The positional arguments: DLL [SOUND] (DLL [DEVICE] with --capture), [SOUND] OUT.wav for
// sound, nothing for devices.
bool TakePositional(const std::vector<std::string>& positional, HostOptions& options, std::string& error) {
  const std::string& command = options.command;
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
  int given = 0;
  for (const auto& output : outputs) {
    if (!output.given) continue;
    ++given;
    options.renderTo = output.to;
  }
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
  static const char* const kCommands[] = {"info", "render", "play", "sound", "soak", "check", "devices"};
  bool known = false;
  for (const char* command : kCommands) known = known || options.command == command;
  if (!known) {
    error = "unknown command '" + options.command + "'";
    return false;
  }
  std::vector<std::string> positional;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    const OptionRule* rule = FindRule(a);
    if (!rule) {
      if (a.size() > 1 && a[0] == '-' && a != "-") {
        error = "unknown option " + a;
        return false;
      }
      positional.push_back(a);
    } else if (rule->flag) {
      rule->flag(options);
    } else if (i + 1 >= arguments.size()) {
      error = a + " needs a value";
      return false;
    } else if (!rule->parse(arguments[++i], options, error)) {
      return false;
    }
  }
  if (!TakePositional(positional, options, error)) return false;
  if (options.capture && options.command != "play") {
    error = "--capture is an option of play";
    return false;
  }
  if (options.check && options.command != "render" && options.command != "sound") {
    error = "--check is an option of render and sound";
    return false;
  }
  return options.command != "render" || ChooseRenderOutput(options, error);
}
