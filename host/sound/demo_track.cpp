// The demo track: 36 s at 120 beats a minute, made sample by sample from closed formulas (no
// running state but one noise generator), so it comes out the same on every run.
//   0-4 s   chords fading in under a rising sweep
//   4-16 s  beat, bass and chords; a wide rising sweep from 12 s
//   16-22 s the quiet passage: chords alone, fading out from 21 s, then 0.3 s of silence
//   22-32 s everything louder, with a lead; the last bar driven into hard clipping
//   32-36 s a falling sweep over the chords, fading out over the last two seconds
// Between them they move every spectrum value a scene draws from rest to the top, the levels
// from 0 to full scale and the waveform from -1 to 1. Sallowmere draws only the positive part of
// the oldest few milliseconds of each frame's waveform, so the kick leans positive and the quiet
// stretches are short: nearly every frame of the track shows both scenes.
#include "sound.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>
#include <vector>

namespace {

const int RATE = 44100;
const double LENGTH_SECONDS = 36.0;
const double BEAT = 0.5;
const double BAR = 4 * BEAT;
const double TWO_PI = 6.28318530717958647692;
// The kick's first swing outweighs its second, as a real drum's does (see the note above).
const double KICK_PUSH = 0.5;

// A small linear congruential generator: the same numbers on every platform.
const uint32_t NOISE_SEED = 0x2545F491u, NOISE_MULTIPLIER = 1664525u, NOISE_INCREMENT = 1013904223u;
struct Noise {
  uint32_t state = NOISE_SEED;
  double value() const { return double(state >> 8) / double(1u << 23) - 1.0; }
  double next() {
    state = state * NOISE_MULTIPLIER + NOISE_INCREMENT;
    return value();
  }
};

// The generator after `steps` numbers, by composing its step with itself log2(steps) times, so
// that any stretch of the track can be made apart from the others.
Noise NoiseAfter(uint64_t steps) {
  uint32_t multiplier = 1, increment = 0;  // x -> multiplier x + increment, the steps taken so far
  uint32_t powerMultiplier = NOISE_MULTIPLIER, powerIncrement = NOISE_INCREMENT;  // 2^k steps
  for (; steps; steps >>= 1) {
    if (steps & 1) {
      multiplier *= powerMultiplier;
      increment = increment * powerMultiplier + powerIncrement;
    }
    powerIncrement = powerIncrement * powerMultiplier + powerIncrement;
    powerMultiplier *= powerMultiplier;
  }
  Noise noise;
  noise.state = noise.state * multiplier + increment;
  return noise;
}

bool Within(double t, double from, double to) { return t >= from && t < to; }

// Linear from 0 at `from` to 1 at `to`, clamped.
double Ramp(double t, double from, double to) {
  if (t <= from) return 0.0;
  if (t >= to) return 1.0;
  return (t - from) / (to - from);
}

// The phase of an exponential sweep from f0 to f1 over `length` seconds, `tau` into it.
double SweepPhase(double tau, double f0, double f1, double length) {
  const double ratio = std::log(f1 / f0);
  return TWO_PI * f0 * length / ratio * (std::exp(ratio * tau / length) - 1.0);
}

// Three harmonics falling off: a soft, saw-like tone. The harmonics come from the fundamental's
// sine and cosine by the multiple-angle formulas: the track is made in a fraction of the time.
double Tone(double hz, double t) {
  const double phase = TWO_PI * hz * t;
  const double s = std::sin(phase);
  const double c = std::cos(phase);
  return s + 0.5 * (2 * s * c) + 0.25 * (3 * s - 4 * s * s * s);
}

// Am, F, C, G: one chord a bar, as three notes and the bass root.
const double CHORDS[4][3] = {
    {220.00, 261.63, 329.63},
    {174.61, 220.00, 261.63},
    {261.63, 329.63, 392.00},
    {196.00, 246.94, 293.66},
};
const double ROOTS[4] = {55.00, 43.65, 65.41, 49.00};

int ChordAt(double t) { return int(std::floor(t / BAR)) % 4; }

double PadGain(double t) {
  if (t < 4) return Ramp(t, 0, 4);
  if (t < 16) return 1.0;
  if (t < 21.7) return 0.6 * (1.0 - Ramp(t, 21, 21.7));
  if (t < 22) return 0.0;
  if (t < 32) return 1.0;
  return 1.0 - Ramp(t, 34, 36);
}

bool HasBeat(double t) { return Within(t, 4, 16) || Within(t, 22, 32); }

struct Pair {
  double left = 0;
  double right = 0;
  void add(double value, double leftGain, double rightGain) {
    left += value * leftGain;
    right += value * rightGain;
  }
};

Pair MixAt(double t, double noise, double previousNoise) {
  Pair mix;
  const int chord = ChordAt(t);
  const double pad = PadGain(t);
  if (pad > 0) {
    for (double hz : CHORDS[chord]) {
      // The right channel slightly detuned: the chords sound wide and the channels differ.
      mix.add(0.05 * pad * Tone(hz, t), 1.0, 0.0);
      mix.add(0.05 * pad * Tone(hz * 1.003, t), 0.0, 1.0);
    }
  }
  if (HasBeat(t)) {
    const double intoBeat = std::fmod(t, BEAT);
    const int beatOfBar = int(std::floor(std::fmod(t, BAR) / BEAT));
    // Kick: a sine falling from 150 to 45 Hz.
    const double kickPhase = TWO_PI * (45 * intoBeat + 105 * 0.03 * (1 - std::exp(-intoBeat / 0.03)));
    mix.add(0.6 * std::exp(-intoBeat / 0.15) * (std::sin(kickPhase) + KICK_PUSH), 1.0, 1.0);
    // Snare on beats 2 and 4: noise over a 180 Hz body.
    if (beatOfBar % 2 == 1) {
      const double snare = 0.2 * noise * std::exp(-intoBeat / 0.08) +
                           0.2 * std::sin(TWO_PI * 180 * intoBeat) * std::exp(-intoBeat / 0.05);
      mix.add(snare, 0.9, 1.0);
    }
    // Hi-hat on the off-beats: differenced noise, which is mostly high frequencies.
    const double intoHat = intoBeat - BEAT / 2;
    if (intoHat >= 0) {
      mix.add(0.15 * (noise - previousNoise) * std::exp(-intoHat / 0.025), 0.7, 1.0);
    }
    // Bass: eighth notes, root then octave.
    const double intoEighth = std::fmod(t, BEAT / 2);
    const int eighth = int(std::floor(t / (BEAT / 2)));
    const double root = ROOTS[chord] * (eighth % 2 ? 2.0 : 1.0);
    mix.add(0.3 * std::exp(-intoEighth / 0.2) * Tone(root, t), 1.0, 1.0);
  }
  if (Within(t, 22, 32)) {
    // Lead: sixteenths running up the chord an octave higher, square-like, to the left.
    const double sixteenth = BEAT / 4;
    const double intoNote = std::fmod(t, sixteenth);
    const int step = int(std::floor(t / sixteenth)) % 4;
    const double hz = 2 * (step < 3 ? CHORDS[chord][step] : CHORDS[chord][1] * 2);
    const double phase = TWO_PI * hz * t;
    const double s = std::sin(phase);
    const double s2 = s * s;
    const double sin3 = 3 * s - 4 * s * s2;
    const double sin5 = s * (5 - 20 * s2 + 16 * s2 * s2);
    const double square = s + sin3 / 3 + sin5 / 5;
    mix.add(0.12 * std::exp(-intoNote / 0.1) * square, 1.0, 0.5);
  }
  if (Within(t, 0, 4)) {
    const double pan = Ramp(t, 0, 4);
    mix.add(0.25 * std::sin(SweepPhase(t, 60, 2000, 4)), 1 - pan, pan);
  }
  if (Within(t, 12, 16)) {
    const double pan = Ramp(t, 12, 16);
    mix.add(0.3 * std::sin(SweepPhase(t - 12, 40, 16000, 4)), pan, 1 - pan);
  }
  if (Within(t, 32, 36)) {
    const double fade = 1.0 - Ramp(t, 34.5, 36);
    mix.add(0.3 * fade * std::sin(SweepPhase(t - 32, 8000, 40, 4)), 1.0, 1.0);
  }
  return mix;
}

// Mastered loud, as records are: peaks near full scale through a soft limiter. The loud part is
// driven harder still, and its last bar is clipped flat at full scale.
double Shape(double value, double t) {
  if (Within(t, 30, 32)) {
    const double driven = 6.0 * value;
    return driven > 1 ? 1.0 : (driven < -1 ? -1.0 : driven);
  }
  const double drive = Within(t, 22, 30) ? 3.0 : 2.2;
  return std::tanh(drive * value);
}

}  // namespace

void SynthesizeDemo(uint64_t first, size_t count, float* left, float* right) {
  Noise noise = NoiseAfter(first);
  double previousNoise = first == 0 ? 0.0 : noise.value();
  for (size_t i = 0; i < count; ++i) {
    const double t = double(first + i) / RATE;
    const double current = noise.next();
    const Pair mix = MixAt(t, current, previousNoise);
    previousNoise = current;
    left[i] = float(Shape(mix.left, t));
    right[i] = float(Shape(mix.right, t));
  }
}

uint64_t DemoTrackFrames() { return uint64_t(LENGTH_SECONDS * RATE); }

// Made in stretches on every core: on one, the 1.6 million frames take 1.5 s under Wine, which
// every play of the demo and every demo render waited for before its first frame.
Sound DemoTrack() {
  Sound sound;
  sound.sampleRate = RATE;
  const size_t frames = size_t(DemoTrackFrames());
  sound.left.resize(frames);
  sound.right.resize(frames);
  const size_t workers = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
  const size_t stretch = (frames + workers - 1) / workers;
  {
    std::vector<std::thread> helpers;
    struct JoinAll {
      std::vector<std::thread>& threads;
      ~JoinAll() {
        for (std::thread& thread : threads) thread.join();
      }
    } joinAll{helpers};
    for (size_t first = stretch; first < frames; first += stretch) {
      const size_t count = std::min(stretch, frames - first);
      float* left = sound.left.data() + first;
      float* right = sound.right.data() + first;
      try {
        helpers.emplace_back(SynthesizeDemo, first, count, left, right);
      } catch (const std::system_error&) {  // no thread to be had: this one makes it
        SynthesizeDemo(first, count, left, right);
      }
    }
    SynthesizeDemo(0, std::min(stretch, frames), sound.left.data(), sound.right.data());
  }  // every stretch made
  return sound;
}
