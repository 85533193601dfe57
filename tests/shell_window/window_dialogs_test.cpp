// The first run's dialogs in their own window (hidden, under the display),
// answered through injected mouse clicks, keys and typed text.
#include "window_dialogs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "first_run.h"
#include "platform/window.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;
namespace kp = kiln::platform;
using kiln_test::ScratchDir;

namespace {

// Tests the dialogs by queueing a script before the dialog call that will play it. A test builds a
// Driver, adds steps, then calls the dialog; the frames that run during the call reach the
// observer, which takes steps from the queue, so input arrives while the test waits for the
// answer. The Driver must therefore be filled before the call and stay alive and in place through
// it. The pattern test needs no window, and the terminal test answers from a string stream.
constexpr int kEnter = 257, kEscape = 256;

// A script of steps, one per frame after the dialog has settled; each step
// injects input or reads what the frame drew.
class Driver {
 public:
  using Step = std::function<void(WindowDialogs&)>;
  explicit Driver(WindowDialogs& dialogs) {
    dialogs.setFrameObserver([this](WindowDialogs& d) {
      ++frames;
      // Injected on every frame, ahead of the step, so the hidden window's input does not depend
      // on real focus.
      if (d.window()) d.window()->input().injectFocus(true);
      // Three frames pass first, so step one runs on frame 4. The count belongs to the Driver, not
      // to the dialog.
      if (frames < 4 || steps.empty()) return;
      // Moved out and erased before the call, so a step that adds to the queue cannot destroy the
      // function being run.
      Step step = std::move(steps.front());
      steps.erase(steps.begin());
      step(d);
    });
  }
  // Queues 8 steps: move, 2 idle, press, 1 idle, release, 2 idle. The rectangle is looked up when
  // the step runs, so the control may belong to a folder or dialog not yet shown at queueing time.
  // If it is not drawn, ASSERT leaves only that step and the rest of the script goes on.
  void click(const std::string& control) {
    steps.push_back([control](WindowDialogs& d) {
      const auto r = d.controlRect(control);
      ASSERT_TRUE(r.has_value()) << "not drawn: " << control;
      d.window()->input().injectMouseMove(r->x + r->width / 2, r->y + r->height / 2);
    });
    wait(2);
    steps.push_back([](WindowDialogs& d) { d.window()->input().injectMouseButton(0, true); });
    wait(1);
    steps.push_back([](WindowDialogs& d) { d.window()->input().injectMouseButton(0, false); });
    wait(2);
  }
  void key(int code) {
    steps.push_back([code](WindowDialogs& d) { d.window()->input().injectKey(code, true); });
    steps.push_back([code](WindowDialogs& d) { d.window()->input().injectKey(code, false); });
    wait(1);
  }
  void type(const std::string& text) {
    steps.push_back([text](WindowDialogs& d) {
      // Each byte goes in as one character, so the text should be ASCII. The cast through unsigned
      // char keeps a byte such as 0xE9 from being sign-extended to 0xFFFFFFE9 where char is
      // signed.
      for (char c : text) d.window()->input().injectText(char32_t(static_cast<unsigned char>(c)));
    });
    wait(2);
  }
  void wait(int n) {
    for (int i = 0; i < n; ++i) steps.push_back([](WindowDialogs&) {});
  }
  // Closes the window when the script runs out, so a wrong guess ends as Cancel.
  void closeAtTheEnd() {
    steps.push_back([](WindowDialogs& d) { d.window()->setCloseRequested(true); });
  }

  // Public so that tests can queue their own checks between clicks and count what is left.
  std::vector<Step> steps;
  int frames = 0;
};

WindowDialogs::Options hiddenIn(const fs::path& folder) {
  WindowDialogs::Options o;
  o.hidden = true;
  o.startFolder = folder;
  return o;
}

const OpenFileRequest kImageRequest{"pick your disc image",
                                    {{"Disc image (*.iso)", "*.iso"}, {"All files", "*.*"}}};

}  // namespace

TEST(WindowDialogs, PatternsMatchByExtensionInAnyCase) {
  EXPECT_TRUE(fileMatchesPattern("disc.iso", "*.iso"));
  EXPECT_TRUE(fileMatchesPattern("DISC.ISO", "*.iso"));
  EXPECT_FALSE(fileMatchesPattern("disc.iso.txt", "*.iso"));
  EXPECT_FALSE(fileMatchesPattern("iso", "*.iso"));
  // A name without a dot still matches, so this pattern is not taken literally.
  EXPECT_TRUE(fileMatchesPattern("anything", "*.*"));
  EXPECT_TRUE(fileMatchesPattern("README", "*"));
}

TEST(WindowDialogs, OkCancelAndTheErrorBoxAnswerClicksAndKeys) {
  ScratchDir dir;
  WindowDialogs dialogs(hiddenIn(dir.path()));
  {
    // A new Driver per dialog replaces the observer and starts again at frame 0, while the window
    // is shared.
    Driver driver(dialogs);
    driver.click("OK");
    driver.closeAtTheEnd();
    EXPECT_TRUE(dialogs.askOkCancel("title", "Pick your disc image."));
    EXPECT_TRUE(dialogs.windowOpen());
  }
  {
    Driver driver(dialogs);
    driver.click("Cancel");
    driver.closeAtTheEnd();
    EXPECT_FALSE(dialogs.askOkCancel("title", "again"));
  }
  {
    Driver driver(dialogs);
    driver.key(kEnter);
    driver.closeAtTheEnd();
    EXPECT_TRUE(dialogs.askOkCancel("title", "Enter is OK"));
  }
  {
    Driver driver(dialogs);
    driver.key(kEscape);
    driver.closeAtTheEnd();
    EXPECT_FALSE(dialogs.askOkCancel("title", "Escape is Cancel"));
  }
  {
    Driver driver(dialogs);
    driver.closeAtTheEnd();
    EXPECT_FALSE(dialogs.askOkCancel("title", "closing the window is Cancel"));
  }
  {
    Driver driver(dialogs);
    driver.click("OK");
    driver.closeAtTheEnd();
    dialogs.showError("title", "That is not a disc image.");
    // The one step left is the close request: all 8 steps of the click ran, including its 2 idle
    // frames. Changing the waits in click changes this count.
    EXPECT_EQ(driver.steps.size(), 1u) << "the error box ended at its OK, not at the window's close";
  }
  dialogs.close();
  EXPECT_FALSE(dialogs.windowOpen());
}

TEST(WindowDialogs, TheFileDialogWalksFoldersAndAcceptsOnlyAnExistingFile) {
  ScratchDir dir;
  fs::create_directories(dir / "images" / "inner");
  std::ofstream(dir / "images" / "Game Disc.ISO") << "x";
  std::ofstream(dir / "images" / "notes.txt") << "x";
  WindowDialogs dialogs(hiddenIn(dir.path()));
  {
    Driver driver(dialogs);
    driver.click("entry:images");
    driver.steps.push_back([](WindowDialogs& d) {
      EXPECT_TRUE(d.controlRect("entry:Game Disc.ISO").has_value());
      // Folders are listed whatever the filter, or the user could not walk into them.
      EXPECT_TRUE(d.controlRect("entry:inner").has_value());
      EXPECT_FALSE(d.controlRect("entry:notes.txt").has_value()) << "the image filter hides it";
    });
    driver.click("entry:Game Disc.ISO");
    driver.click("Open");
    driver.closeAtTheEnd();
    const std::optional<fs::path> chosen = dialogs.openFile(kImageRequest);
    ASSERT_TRUE(chosen.has_value());
    // Compares the files themselves, so a different spelling of the same path passes.
    EXPECT_TRUE(fs::equivalent(*chosen, dir / "images" / "Game Disc.ISO"));
  }
  {
    // A typed path that names nothing is refused and asked again; Cancel ends it.
    Driver driver(dialogs);
    driver.click("path");
    driver.type((dir / "missing.iso").string());
    driver.key(kEnter);
    driver.steps.push_back([](WindowDialogs& d) {
      // Searching backwards from position 0 tests for a prefix. It is read before Cancel, while
      // the dialog is still up.
      EXPECT_EQ(d.fileMessage().rfind("No such file: ", 0), 0u) << d.fileMessage();
    });
    driver.click("Cancel");
    driver.closeAtTheEnd();
    EXPECT_FALSE(dialogs.openFile(kImageRequest).has_value());
  }
}

TEST(WindowDialogs, TheFirstRunAsksInTheWindowAndCancelEndsIt) {
  ScratchDir program;
  WindowDialogs dialogs(hiddenIn(program.path()));
  Driver driver(dialogs);
  driver.click("OK");
  // One Driver spans two dialogs and its frame count runs on, so the second gets no settling
  // frames; these idle steps give it time to appear.
  driver.wait(2);
  driver.click("Cancel");  // the file dialog's
  driver.closeAtTheEnd();
  std::string executable, image;
  const fs::path before = fs::current_path();
  EXPECT_FALSE(ensureGameFolder(dialogs, program.path(), executable, image));
  EXPECT_EQ(fs::current_path(), before);
  EXPECT_FALSE(fs::exists(program / "game"));
  // With step one on frame 4, the release over OK falls on frame 9, so 10 shows the script got
  // past it.
  EXPECT_GE(driver.frames, 10);
}

TEST(WindowDialogs, WithoutADisplayTheTerminalAsks) {
  const char* display = std::getenv("DISPLAY");
  // Copied because changing the environment may invalidate the pointer from getenv.
  const std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  setenv("WAYLAND_DISPLAY", "", 1);
  // A bare newline is the whole answer, and it counts as OK.
  std::istringstream in("\n");
  std::ostringstream out;
  WindowDialogs::Options o;
  o.terminalIn = &in;
  o.terminalOut = &out;
  WindowDialogs dialogs(o);
  const bool answer = dialogs.askOkCancel("title", "asked on the terminal");
  // The environment is put back before the checks, and DISPLAY stays unset if it had no value.
  if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_TRUE(answer);
  EXPECT_NE(out.str().find("asked on the terminal"), std::string::npos);
  EXPECT_FALSE(dialogs.windowOpen());
}
