// The movie-player library calls: 8 players the game creates with a work
// buffer, starts on a movie by disc path or AFS entry, asks once a frame for
// the picture that is due (written into the work buffer in column strips,
// with an 80-byte information record), pauses, stops and destroys; plus the
// game's upload of a picture into GS memory through PATH3.
//
// A handle is a real guest address: player i's 64-byte record at the
// profile's record base + 64 i, whose first word is the profile's tag while
// the player is in use. A value names a player when (value & 0x1FFFFFF)
// minus the base is at most 511, the value is a multiple of 64 and the
// player is in use.
//
// Threads: every call runs on the game thread; each started player has its
// decoder thread (movie_player.h). The table mutex is held only by creation
// and destruction; the other calls read the used flags without it, all of
// them being on the game thread.
//
// Every guest access stays inside RDRAM: a call whose information record,
// picture in the work buffer (also when the work size is 0, meaning "no size
// check") or upload source would pass the end of RDRAM is refused as a whole.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "movie_player.h"
#include "ps2_recompiled.h"

class PS2Runtime;

// The game's data the calls rely on (from the carried profile).
struct MovieGuestLayout {
  uint32_t records = 0;         // 8 records of 64 bytes; 0: none (no player can be made)
  uint32_t recordTag = 0;       // first word of a record in use
  uint32_t displaySelect = 0;   // bit 0 picks the second display-buffer description
  uint32_t displayBuffers = 0;  // two descriptions 16 bytes apart: u16 DBP, DBW, PSM
  uint32_t dumpGsBlock = 0;     // the GS block the diagnostic dump reads
};

struct MoviePlayersOptions {
  MovieGuestLayout layout;
  MoviePlayerLinks links;
  // Unset: BMQAC_MOVIEDUMP, read when the first picture is delivered.
  std::optional<long> dumpPicture;
  std::filesystem::path dumpFolder = "../out";
};

class MoviePlayers {
 public:
  static constexpr uint32_t kPlayers = 8;
  static constexpr uint32_t kRecordBytes = 64;
  static constexpr uint32_t kInfoBytes = 80;

  // The process's players: the profile's layout, the disc, the process's
  // movie sample queue and audio output.
  static MoviePlayers& instance();

  explicit MoviePlayers(MoviePlayersOptions options);
  MoviePlayers(const MoviePlayers&) = delete;
  MoviePlayers& operator=(const MoviePlayers&) = delete;

  // The calls, guest addresses as given (masked here). Results are what v0
  // gets; calls without a result leave v0 alone.
  uint32_t create(uint8_t* rdram, uint32_t parameters);
  void destroy(uint8_t* rdram, uint32_t handle);
  void getPicture(uint8_t* rdram, PS2Runtime* runtime, uint32_t handle, uint32_t info);
  void startFile(uint8_t* rdram, uint32_t handle, uint32_t path);
  void stop(uint32_t handle);
  void pause(uint32_t handle, bool paused);
  void startAfs(uint32_t handle, uint32_t partition, uint32_t file);
  int32_t state(uint32_t handle) const;
  void getTime(uint8_t* rdram, uint32_t handle, uint32_t time, uint32_t scale) const;
  void setVolume(uint32_t handle, int32_t volume);
  int32_t volume(uint32_t handle) const;
  void upload(uint8_t* rdram, PS2Runtime* runtime, uint32_t picture, uint32_t width, uint32_t height);

  // Player index of a handle value, or -1.
  int playerIndex(uint32_t handle) const;
  MoviePlayer* player(uint32_t handle);
  uint32_t handleOf(uint32_t index) const { return options_.layout.records + kRecordBytes * index; }

 private:
  struct Slot {
    bool used = false;
    uint32_t workAddress = 0;
    uint32_t workSize = 0;
    uint32_t alignedWork = 0;
    int32_t volume = 0;
    std::unique_ptr<MoviePlayer> player;
  };

  bool startPlayer(Slot& slot, uint64_t offset, uint32_t size, const std::string& label);
  void deliver(uint8_t* rdram, PS2Runtime* runtime, Slot& slot, const MovieFrameRecord& picture, uint32_t info);
  void dump(uint8_t* rdram, PS2Runtime* runtime, const Slot& slot, uint32_t info);

  MoviePlayersOptions options_;
  std::mutex tableMutex_;  // creation and destruction
  std::array<Slot, kPlayers> slots_;

  // Process-wide for the process's table (game thread only).
  uint32_t forceCounter_ = 0;
  bool dumpRead_ = false;
  long dumpPicture_ = -1;
  bool saidWorkTooSmall_ = false;
  bool saidWorkPastRdram_ = false;
};

// The movie players' log lines (creation, stream information, play end):
// BMQAC_MOVIELOG, which the start-up switches set before main runs; off
// without them. The process's players take it when they are made.
void setMovieLogEnabled(bool on);
bool movieLogEnabled();

// The movie gain of a volume in signed 0.1 dB steps: 0 at -960 and below,
// else 10^(v / 200) (positive volumes amplify).
float movieVolumeGain(int32_t volume);

namespace ps2_stubs {

// The bound movie-player calls. Results go to the low 64 bits of v0
// (sign-extended); bits 64..127 keep their value. Calls without a result
// leave v0 alone.
void moviePlayerCreate(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void moviePlayerDestroy(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void moviePlayerGetPicture(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void moviePlayerStartFile(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void moviePlayerStop(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void moviePlayerPause(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void moviePlayerStartAfs(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void moviePlayerGetState(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void moviePlayerGetTime(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void moviePlayerSetVolume(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void moviePlayerGetVolume(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// The game's own routine that uploads a picture in the strip layout (a0
// address, a1 width, a2 height) to its display buffer.
void uploadMoviePicture(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_stubs
