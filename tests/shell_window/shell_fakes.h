// Stand-ins the shell-window tests hand to the shell: a post chain that
// records what it is asked and answers from a script, a clock that only moves
// when the shell sleeps or spins (or the test says so), and an environment
// from a map.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "frame_pacer.h"
#include "post_chain.h"

namespace shell_fakes {

struct PostRequest {
  int32_t width, height, filter;
  bool fxaa;
  float sharpen;
};

class FakePostChain : public PostChain {
 public:
  bool answer = true;
  uint32_t texture = 77;
  std::vector<PostRequest> requests;
  // Read-backs answer from this queue (each a 32 x 18 RGBA thumbnail); an
  // empty queue answers false, as the first call of the real one does.
  std::deque<std::vector<uint8_t>> thumbnails;
  int readbacks = 0;
  int64_t fbp = 0x1A0;
  // Called on a successful post-process with the texture's size (a test
  // that draws fills its texture here).
  std::function<uint32_t(int32_t width, int32_t height)> render;

  bool postProcessDisplayedFrame(int32_t width, int32_t height, int32_t filter, bool fxaa, float sharpen,
                                 uint32_t& out) override {
    requests.push_back({width, height, filter, fxaa, sharpen});
    if (!answer) return false;
    out = render ? render(width, height) : texture;
    return true;
  }
  bool readbackTexture(uint32_t, int32_t, int32_t, uint8_t* destination, int32_t w, int32_t h) override {
    ++readbacks;
    if (thumbnails.empty()) return false;
    const std::vector<uint8_t> next = thumbnails.front();
    thumbnails.pop_front();
    std::copy_n(next.begin(), std::min(next.size(), size_t(w) * size_t(h) * 4), destination);
    return true;
  }
  int64_t displayedFbp() override { return fbp; }
};

// A thumbnail of one grey level.
inline std::vector<uint8_t> flatThumbnail(uint8_t level) {
  std::vector<uint8_t> t(32 * 18 * 4, level);
  for (size_t i = 3; i < t.size(); i += 4) t[i] = 255;
  return t;
}

class FakeClock : public PacingClock {
 public:
  int64_t now = 1'000'000'000;
  int64_t pauseStep = 10'000;
  std::vector<int64_t> sleeps;  // the deadlines slept to
  int pauses = 0;
  std::function<void()> onAdvance;  // after every move (a test's vertical blanks)

  int64_t nowNs() override { return now; }
  void sleepUntilNs(int64_t deadline) override {
    sleeps.push_back(deadline);
    if (deadline > now) now = deadline;
    if (onAdvance) onAdvance();
  }
  void pause() override {
    ++pauses;
    now += pauseStep;
    if (onAdvance) onAdvance();
  }
  void advance(int64_t ns) {
    now += ns;
    if (onAdvance) onAdvance();
  }
};

inline std::function<std::optional<std::string>(const char*)> environmentOf(
    std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    const auto found = values.find(name);
    return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
  };
}

}  // namespace shell_fakes
