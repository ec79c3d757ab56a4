/*
 * Turns the argument list into HostOptions, or into one line of error text and false.
 * ParseCommandLine takes arguments[0] as the command, then walks the rest once, storing options as
 * it meets them and setting everything else aside as positional. Only after that loop are the
 * positional arguments given their meaning, which depends on the command, and the combinations
 * judged. Fields stored before a failure keep their new values, so options is only worth reading
 * after true.
 */
#include "command_line.h"

#include <cerrno>
#include <cstdlib>

// Nothing in the parser reads this text, so an option added to ParseCommandLine needs its own
// entry here. The adjacent literals join into one string, and each must bring its own line end.
const char kUsage[] =
    "usage: qvhost info DLL\n"
    "       qvhost render DLL [SOUND] (--png FOLDER | --raw FILE|-) [--fps N] [--size WxH]\n"
    "                     [--frames FIRST-LAST] [--inspect] [--background AARRGGBB] [--no-progress]\n"
    "                     [--clock-start MS]\n"
    "       qvhost play DLL [SOUND | --capture [DEVICE]] [--size WxH] [--latency MS] [--seconds S]\n"
    "                   [--inspect] [--fullscreen] [--next DLL]\n"
    "       qvhost devices\n"
    "       qvhost sound [SOUND] OUT.wav\n"
    "       qvhost check DLL [--check-frames N]\n"
    "       qvhost soak DLL [SOUND] [--seconds S] [--fps N] [--size WxH] [--every FRAMES]\n"
    "                   [--warm-up FRAMES] [--tolerance KB]\n"
    "SOUND is a WAV file; without one the built-in demo track plays. --capture follows what a\n"
    "capture device hears (by default what the machine is playing); devices lists them.\n"
    "In play's window: F11, Alt+Enter or a double-click toggles full screen, Tab switches to the\n"
    "other plug-in, Space pauses a file, Left and Right seek 5 s, Escape leaves full screen or ends.\n"
    "soak draws S simulated seconds (default 3600) over the sound, looped, and samples memory,\n"
    "GDI and USER objects and live textures; it exits 4 if they grew after the warm-up.\n";

namespace {

// Base 10, and the whole text has to be used up: "12a" stops at the a and fails. Empty text is
// turned away first, because strtoll would leave end on its terminator and it could pass as 0.
// value may have been written even when the answer is false.
bool ParseInt(const std::string& text, long long low, long long high, long long& value) {
  if (text.empty()) return false;
  // strtoll sets errno on overflow but does not clear it on success, so an old value would fail a
  // good number.
  errno = 0;
  char* end = nullptr;
  value = strtoll(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && value >= low && value <= high;
}

// The same end check as ParseInt, here for strtod; the range is left to the caller, as --seconds
// does with its test for negatives.
bool ParseNumber(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = strtod(text.c_str(), &end);
  return *end == '\0';
}

bool ParseSize(const std::string& text, int& width, int& height, std::string& error) {
  const size_t x = text.find_first_of("xX");
  long long w = 0, h = 0;
  // The lower limit is 0 although 0 is refused below, so that "0x720" gets the message about an
  // empty size and not the one about its form. In "10x20x30" the split is at the first x, and the
  // rest, "20x30", fails as a number.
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
  // b = -1 stands for an open end and survives only when nothing follows the dash. So "40-" gives
  // 40 and -1, "40" gives 40 and 40, and "40-49" gives both ends as written; "-5" fails, its first
  // part being empty.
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

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& arguments, HostOptions& options, std::string& error) {
  if (arguments.empty()) {
    error = "no command given";
    return false;
  }
  options.command = arguments[0];
  const std::string& command = options.command;
  if (command != "info" && command != "render" && command != "play" && command != "sound" &&
      command != "soak" && command != "check") {
    error = "unknown command '" + command + "'";
    return false;
  }
  std::vector<std::string> positional;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    // Takes the argument after the option and moves i onto it, so the loop's own ++i goes past
    // both. a stays bound to the option's own text, which is why the messages can still name it.
    auto value = [&](std::string& out) {
      if (i + 1 >= arguments.size()) {
        error = a + " needs a value";
        return false;
      }
      out = arguments[++i];
      return true;
    };
    std::string v;
    if (a == "--inspect") {
      options.inspect = true;
    } else if (a == "--capture") {
      options.capture = true;
      // The device is optional: whatever follows that is not an option names it.
      if (i + 1 < arguments.size() && arguments[i + 1].rfind("--", 0) != 0) options.captureDevice = arguments[++i];
    } else if (a == "--fullscreen") {
      options.fullScreen = true;
    } else if (a == "--next") {
      if (!value(options.nextDll)) return false;
    } else if (a == "--no-progress") {
      options.progress = false;
    } else if (a == "--fps") {
      long long fps = 0;
      if (!value(v)) return false;
      if (!ParseInt(v, 1, 1000, fps)) {
        error = "frame rate '" + v + "' is not a whole number from 1 to 1000";
        return false;
      }
      options.fps = int(fps);
    } else if (a == "--size") {
      if (!value(v) || !ParseSize(v, options.width, options.height, error)) return false;
    } else if (a == "--frames") {
      if (!value(v) || !ParseRange(v, options.firstFrame, options.lastFrame, error)) return false;
    } else if (a == "--png") {
      if (!value(options.pngFolder)) return false;
    } else if (a == "--raw") {
      if (!value(options.rawPath)) return false;
    } else if (a == "--background") {
      if (!value(v)) return false;
      char* end = nullptr;
      const unsigned long colour = strtoul(v.c_str(), &end, 16);
      if (v.empty() || *end != '\0') {
        error = "background '" + v + "' is not a hexadecimal AARRGGBB colour";
        return false;
      }
      options.backColour = uint32_t(colour);
    } else if (a == "--clock-start") {
      long long start = 0;
      if (!value(v)) return false;
      // Up to 2^53 ms: frame times stay exact in a double from there on.
      if (!ParseInt(v, 0, 1LL << 53, start)) {
        error = "clock start '" + v + "' is not a whole number of milliseconds from 0 to 2^53";
        return false;
      }
      options.clockStartMs = uint64_t(start);
    } else if (a == "--check-frames") {
      long long frames = 0;
      if (!value(v)) return false;
      if (!ParseInt(v, 10, 1000000, frames)) {
        error = "frame count '" + v + "' is not a whole number from 10 to 1000000";
        return false;
      }
      options.checkFrames = int(frames);
    } else if (a == "--every" || a == "--warm-up" || a == "--tolerance") {
      long long number = 0;
      if (!value(v)) return false;
      // An interval of 0 frames is refused, while a warm-up or tolerance of 0 is allowed.
      if (!ParseInt(v, a == "--every" ? 1 : 0, 1 << 30, number)) {
        error = a + " '" + v + "' is not a whole number" + (a == "--every" ? " from 1" : " from 0");
        return false;
      }
      (a == "--every" ? options.sampleEvery : a == "--warm-up" ? options.warmUpFrames : options.toleranceKb) =
          int(number);
    } else if (a == "--latency") {
      if (!value(v)) return false;
      if (!ParseNumber(v, options.latencyMs)) {
        error = "latency '" + v + "' is not a number of milliseconds";
        return false;
      }
    } else if (a == "--seconds") {
      if (!value(v)) return false;
      if (!ParseNumber(v, options.seconds) || options.seconds < 0) {
        error = "duration '" + v + "' is not a number of seconds";
        return false;
      }
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      error = "unknown option " + a;
      return false;
    } else {
      // A lone "-" also lands here, being too short to count as an option.
      positional.push_back(a);
    }
  }
  if (command == "sound") {
    if (positional.empty() || positional.size() > 2) {
      error = "sound needs [SOUND] OUT.wav";
      return false;
    }
    // The output is the last argument in either form, so with one argument sound stays as it was.
    options.wavOut = positional.back();
    if (positional.size() == 2) options.sound = positional[0];
    return true;
  }
  const bool dllOnly = command == "info" || command == "check";
  const size_t most = dllOnly ? 1 : 2;
  if (positional.empty() || positional.size() > most) {
    error = command + (dllOnly ? " needs DLL" : " needs DLL [SOUND]");
    return false;
  }
  options.dll = positional[0];
  if (positional.size() == 2) options.sound = positional[1];
  if (options.capture && command != "play") {
    error = "--capture is an option of play";
    return false;
  }
  if (options.capture && !options.sound.empty()) {
    error = "play takes either SOUND or --capture, not both";
    return false;
  }
  // The two tests for emptiness are equal when neither output is given and when both are, so this
  // one comparison refuses both cases.
  if (command == "render" && options.pngFolder.empty() == options.rawPath.empty()) {
    error = "render writes either --png FOLDER or --raw FILE (- for standard output)";
    return false;
  }
  return true;
}
