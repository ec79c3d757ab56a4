// The Sallowmere 604 plug-in in the test host, started as the player starts it, and the few
// readers of its GL trace that the tests share.
#ifndef QV_TESTS_SALLOWMERE_SCENE_HOST_H
#define QV_TESTS_SALLOWMERE_SCENE_HOST_H

#include "gl_trace.h"
#include "test_host.h"
#include "texture_folder.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

const int kSceneWidth = 800;
const int kSceneHeight = 600;

// A folder of the test's own as the host folder (with no texture unless the test writes one),
// and the plug-in in a window of 800 x 600 whose viewport covers it.
struct SceneHost {
  TextureFolder folder;
  TestHost host;

  SceneHost() : host(kSallowmereDll, kSceneWidth, kSceneHeight) {}
  // Create and size, as the player sends them before the first frame.
  void Start(uint32_t backColour = 0xFF000000u) {
    host.record().backColour = backColour;
    host.Start();
  }
};

using SamplePair = std::pair<int16_t, int16_t>;

// Every pair of the host's sample block from a function of the pair's index.
inline void SetSamplePairs(TestHost& host, const std::function<SamplePair(int pair)>& pairOf) {
  for (size_t i = 0; i + 1 < host.samples.size(); i += 2) {
    const SamplePair pair = pairOf(static_cast<int>(i / 2));
    host.samples[i] = pair.first;
    host.samples[i + 1] = pair.second;
  }
}

// Every number in Wine's text of a call's arguments, in order ("red 255, green 0" gives 255, 0).
inline std::vector<double> ArgumentValues(const std::string& args) {
  std::vector<double> values;
  const char* at = args.c_str();
  while (*at) {
    if (*at == ' ' && (at[1] == '-' || (at[1] >= '0' && at[1] <= '9'))) {
      char* end = nullptr;
      values.push_back(std::strtod(at + 1, &end));
      at = end;
      continue;
    }
    ++at;
  }
  return values;
}

// The calls of the given name, in order.
inline std::vector<GlCall> CallsNamed(const std::vector<GlCall>& calls, const std::string& name) {
  std::vector<GlCall> found;
  for (const GlCall& call : calls) {
    if (call.name == name) found.push_back(call);
  }
  return found;
}

// The steps' traces, or an empty list after a failure that names why.
inline std::vector<TracedStep> TraceSallowmere(const std::vector<std::string>& steps) {
  std::string error;
  std::vector<TracedStep> trace = TraceSteps(kSallowmereDll, steps, &error);
  EXPECT_EQ(trace.size(), steps.size()) << error;
  return trace;
}

#endif
