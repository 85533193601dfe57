/*
 * Carries out the game's movie calls on a table of eight slots, each pairing a guest record with a
 * MoviePlayer. The ps2_stubs functions at the end unpack guest registers and forward to the one
 * process-wide table. A play goes from create() through startFile() or startAfs() to repeated
 * getPicture() calls, which write due pictures as strips into the guest work buffer. The game then
 * passes such a buffer to upload(), which turns it back into rows and sends it to GS memory.
 * Unknown handles are ignored or answered with 0 or a null pointer.
 */
#include "movie_players.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "adxf_file_system.h"
#include "disc_image_reader.h"
#include "gs_local_memory.h"
#include "guest_memory_access.h"
#include "handler_registers.h"
#include "media_profile_data.h"
#include "movie_picture_strips.h"
#include "movie_sample_queue.h"
#include "movie_upload_packet.h"
#include "native_audio_output.h"
#include "ps2_runtime.h"

namespace {

constexpr size_t kMaxMoviePath = 255;
constexpr uint32_t kHandleSpan = 511;
constexpr uint32_t kMaxUploadDimension = 1024;
constexpr uint32_t kDumpWidth = 512;
constexpr uint32_t kDumpHeight = 256;

// The sum is made in 64 bits, so a large offset plus a size cannot wrap round and pass the test.
bool insideRdram(uint32_t offset, uint64_t bytes) { return uint64_t(offset) + bytes <= kRdramSize; }

uint32_t readWord(const uint8_t* rdram, uint32_t address) {
  const uint32_t at = address & kRdramMask;
  if (!insideRdram(at, 4)) return 0;
  uint32_t v;
  std::memcpy(&v, rdram + at, 4);
  return v;
}

uint16_t readHalf(const uint8_t* rdram, uint32_t address) {
  const uint32_t at = address & kRdramMask;
  if (!insideRdram(at, 2)) return 0;
  // The low byte comes first: bytes 0x34, 0x12 read as 0x1234.
  return uint16_t(rdram[at] | rdram[at + 1] << 8);
}

void writeWord(uint8_t* rdram, uint32_t address, uint32_t value) {
  const uint32_t at = address & kRdramMask;
  if (insideRdram(at, 4)) std::memcpy(rdram + at, &value, 4);
}

// The file numbers BMQAC_MOVIEFORCE lists, each read like atoi.
std::vector<int> forcedFiles() {
  const char* v = std::getenv("BMQAC_MOVIEFORCE");
  std::vector<int> files;
  if (!v || !*v) return files;
  std::string text(v);
  size_t from = 0;
  while (true) {
    const size_t comma = text.find(',', from);
    // At the last item comma is npos, and substr cuts the huge count down to the rest of the text.
    // An empty item reads as 0, so "3,5," gives 3, 5, 0.
    files.push_back(std::atoi(text.substr(from, comma - from).c_str()));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return files;
}

// Cuts after the last backslash, slash or colon, so a name directly behind a device prefix is
// found too: "cdrom0:A.SFD" gives "A.SFD".
std::string baseName(const std::string& path) {
  const size_t cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

void writePpm(const std::filesystem::path& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return;
  out << "P6\n" << width << " " << height << "\n255\n";
  out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
}

std::atomic<bool> movieLogSwitch{false};

}  // namespace

void setMovieLogEnabled(bool on) { movieLogSwitch.store(on); }

bool movieLogEnabled() { return movieLogSwitch.load(); }

float movieVolumeGain(int32_t volume) {
  // From here down the gain is exactly 0 rather than a very small factor. Above it, -200 gives
  // 0.1, 0 gives 1 and 200 gives 10.
  if (volume <= -960) return 0.0f;
  return std::pow(10.0f, float(volume) / 200.0f);
}

MoviePlayers& MoviePlayers::instance() {
  // The options are gathered once, on the first call, so the profile data and the log switch must
  // be in place before then.
  static MoviePlayers players([] {
    MoviePlayersOptions o;
    o.layout.records = mediaProfileData("[movie]", "movie-player-records");
    o.layout.recordTag = mediaProfileData("[movie]", "movie-player-record-tag");
    o.layout.displaySelect = mediaProfileData("[movie]", "movie-display-select");
    o.layout.displayBuffers = mediaProfileData("[movie]", "movie-display-buffers");
    o.layout.dumpGsBlock = mediaProfileData("[movie]", "movie-dump-gs-block");
    o.links.source = [](uint64_t offset, void* dst, uint64_t count) { return discRead(offset, dst, count); };
    o.links.samples = &MovieSampleQueue::instance();
    o.links.startAudio = startAudioOutput;
    o.links.log = movieLogEnabled();
    return o;
  }());
  return players;
}

MoviePlayers::MoviePlayers(MoviePlayersOptions options) : options_(std::move(options)) {}

// Turns a guest value into a slot number by its distance from the record base. The subtraction is
// unsigned, so values below the base wrap to large numbers and fail the span test. With records at
// 0x300000, 0x300080 gives rel 0x80 and index 2. The multiple-of-64 test looks at the handle
// itself, so the base must be 64-aligned for handleOf() values to be recognised.
int MoviePlayers::playerIndex(uint32_t handle) const {
  if (options_.layout.records == 0) return -1;
  const uint32_t rel = (handle & kRdramMask) - options_.layout.records;
  if (rel > kHandleSpan || handle % kRecordBytes != 0) return -1;
  const uint32_t index = rel / kRecordBytes;
  return index < kPlayers && slots_[index].used ? int(index) : -1;
}

MoviePlayer* MoviePlayers::player(uint32_t handle) {
  const int i = playerIndex(handle);
  return i < 0 ? nullptr : slots_[size_t(i)].player.get();
}

uint32_t MoviePlayers::create(uint8_t* rdram, uint32_t parameters) {
  std::lock_guard<std::mutex> lock(tableMutex_);
  // The whole table is checked up front, so clearing and tagging a record below needs no further
  // range check.
  if (options_.layout.records == 0 || !insideRdram(options_.layout.records & kRdramMask, kPlayers * kRecordBytes)) {
    return 0;
  }
  for (uint32_t i = 0; i < kPlayers; ++i) {
    Slot& slot = slots_[i];
    if (slot.used) continue;
    slot.used = true;
    slot.workAddress = parameters ? readWord(rdram, parameters + 24) : 0;
    slot.workSize = parameters ? readWord(rdram, parameters + 28) : 0;
    // Rounds up to the next multiple of 64: 0x100010 becomes 0x100040, and an aligned address
    // stays as it is. Without parameters the result is 0, which deliver() refuses.
    slot.alignedWork = (slot.workAddress + 63) & ~63u;
    slot.volume = 0;
    // destroy() keeps the player object, so a reused slot finds one already there, stopped.
    if (!slot.player) slot.player = std::make_unique<MoviePlayer>(options_.links);
    slot.player->setState(MoviePlayer::kIdle);
    const uint32_t handle = handleOf(i);
    std::memset(rdram + (handle & kRdramMask), 0, kRecordBytes);
    writeWord(rdram, handle, options_.layout.recordTag);
    if (options_.links.log) {
      std::fprintf(stderr, "[movie] create player %x (work %x, %u bytes)\n", handle, slot.workAddress, slot.workSize);
    }
    return handle;
  }
  return 0;
}

// Order matters here: the handle is resolved while the slot is still marked used, the decoder is
// joined next, and only then is the slot released. Joining outside the table mutex keeps the lock
// from being held while the decoder winds down. Clearing the first word removes the tag from the
// guest record.
void MoviePlayers::destroy(uint8_t* rdram, uint32_t handle) {
  const int i = playerIndex(handle);
  if (i < 0) return;
  Slot& slot = slots_[size_t(i)];
  slot.player->stop();
  std::lock_guard<std::mutex> lock(tableMutex_);
  slot.used = false;
  writeWord(rdram, handleOf(uint32_t(i)), 0);
}

bool MoviePlayers::startPlayer(Slot& slot, uint64_t offset, uint32_t size, const std::string& label) {
  return slot.player->start(offset, size, label);
}

void MoviePlayers::startFile(uint8_t* rdram, uint32_t handle, uint32_t pathAddress) {
  const std::string path = readMaskedRdramString(rdram, pathAddress, kMaxMoviePath);
  const int i = playerIndex(handle);
  if (i < 0) return;
  Slot& slot = slots_[size_t(i)];
  const std::string base = baseName(path);
  DiscExtent extent;
  uint32_t lsn = 0;
  uint32_t bytes = 0;
  // The AFS lookup gets only the base name and comes first; the disc's own files are searched by
  // the full path only when it finds nothing.
  if (afsFindByName(base, extent)) {
    startPlayer(slot, extent.offset, extent.size, base);
  } else if (discFindFile(path, lsn, bytes)) {
    // lsn counts sectors and is widened before the multiplication, so offsets beyond 4 GB are not
    // cut off.
    startPlayer(slot, uint64_t(lsn) * kDiscSectorBytes, bytes, path);
  } else {
    std::fprintf(stderr, "[movie] %s not found\n", path.c_str());
    slot.player->setState(MoviePlayer::kError);
  }
}

void MoviePlayers::startAfs(uint32_t handle, uint32_t partition, uint32_t file) {
  const std::vector<int> forced = forcedFiles();
  // The list is gone through in a circle, whatever file was asked for: with 3,5 set, successive
  // calls play 3, 5, 3. The counter moves before the handle is checked, so a call with an unknown
  // handle also uses up an entry.
  if (!forced.empty()) file = uint32_t(forced[forceCounter_++ % forced.size()]);
  const int i = playerIndex(handle);
  if (i < 0) return;
  Slot& slot = slots_[size_t(i)];
  DiscExtent extent;
  if (afsEntryLocation(partition, file, extent)) {
    startPlayer(slot, extent.offset, extent.size, "AFS " + std::to_string(partition) + "/" + std::to_string(file));
  } else {
    std::fprintf(stderr, "[movie] AFS %u/%u not found\n", partition, file);
    slot.player->setState(MoviePlayer::kError);
  }
}

void MoviePlayers::stop(uint32_t handle) {
  if (MoviePlayer* p = player(handle)) p->stop();
}

void MoviePlayers::pause(uint32_t handle, bool paused) {
  if (MoviePlayer* p = player(handle)) p->pause(paused);
}

int32_t MoviePlayers::state(uint32_t handle) const {
  const int i = playerIndex(handle);
  return i < 0 ? 0 : slots_[size_t(i)].player->state();
}

// Reports the time of the last delivered picture, not the running clock, as a count and its units
// per second: a pts of 1.5 gives 1500 over 1000. The masks bring both addresses into RDRAM and
// down to a word boundary, and a zero address skips that output.
void MoviePlayers::getTime(uint8_t* rdram, uint32_t handle, uint32_t time, uint32_t scale) const {
  if (time != 0) {
    const int i = playerIndex(handle);
    uint32_t ms = 0;
    // Ended and error also compare as at least kPlaying, so the last time stays readable after the
    // movie is over.
    if (i >= 0 && slots_[size_t(i)].player->state() >= MoviePlayer::kPlaying) {
      ms = uint32_t(std::max<long long>(0, std::llround(slots_[size_t(i)].player->lastPts() * 1000.0)));
    }
    writeWord(rdram, time & 0x1FFFFFC, ms);
  }
  if (scale != 0) writeWord(rdram, scale & 0x1FFFFFC, 1000);
}

void MoviePlayers::setVolume(uint32_t handle, int32_t volume) {
  const int i = playerIndex(handle);
  if (i < 0) return;
  slots_[size_t(i)].volume = volume;
  // All players share one sample queue, so the latest call sets the gain whichever handle it
  // names; the slot keeps its own value only for volume().
  if (options_.links.samples) options_.links.samples->setGain(movieVolumeGain(volume));
}

int32_t MoviePlayers::volume(uint32_t handle) const {
  const int i = playerIndex(handle);
  return i < 0 ? 0 : slots_[size_t(i)].volume;
}

void MoviePlayers::getPicture(uint8_t* rdram, PS2Runtime* runtime, uint32_t handle, uint32_t info) {
  if (info == 0) return;
  info &= kRdramMask;
  if (!insideRdram(info, kInfoBytes)) return;
  // A zero first word tells the game there is no picture. It is written before any early return,
  // and deliver() replaces it with the work address on success.
  writeWord(rdram, info, 0);
  const int i = playerIndex(handle);
  if (i < 0) return;
  Slot& slot = slots_[size_t(i)];
  MoviePlayer& p = *slot.player;
  if (p.state() != MoviePlayer::kPlaying || p.paused()) return;
  const std::optional<MovieFrameRecord> picture = p.takeDuePicture();
  if (picture) deliver(rdram, runtime, slot, *picture, info);
}

// Writes one due picture and its information record for the game. A picture refused here has
// already left the player's queue and is lost, but it is not counted as delivered.
void MoviePlayers::deliver(uint8_t* rdram, PS2Runtime* runtime, Slot& slot, const MovieFrameRecord& picture,
                           uint32_t info) {
  MoviePlayer& p = *slot.player;
  const int width = p.width();
  const int height = p.height();
  // A picture of another size than the stream's would not fit what was
  // measured for it.
  if (picture.width != width || picture.height != height) return;
  const uint64_t need = movieStripBytes(uint32_t(width), uint32_t(height));
  // Aligning can move the start up by as much as 63 bytes, which the extra 64 cover. A 320x224
  // picture needs 20 * 224 * 64 = 286720 bytes, so a stated size below 286784 is refused.
  if (slot.alignedWork == 0 || (slot.workSize != 0 && slot.workSize < need + 64)) {
    if (!saidWorkTooSmall_) {
      saidWorkTooSmall_ = true;
      std::fprintf(stderr, "[movie] work buffer too small (%u bytes, need %u)\n", slot.workSize, uint32_t(need));
    }
    return;
  }
  const uint32_t work = slot.alignedWork & kRdramMask;
  if (!insideRdram(work, need)) {
    if (!saidWorkPastRdram_) {
      saidWorkPastRdram_ = true;
      std::fprintf(stderr, "[movie] work buffer at %x passes the end of RDRAM (need %u bytes)\n", slot.alignedWork,
                   uint32_t(need));
    }
    return;
  }
  writeMovieStrips(picture.rgba.data(), uint32_t(width), uint32_t(height), rdram + work);
  // The count has to rise before dump() and the record use it: dump() sees 1 for the first
  // picture, while record[1] below holds 0.
  p.delivered(picture.pts);
  dump(rdram, runtime, slot, info);

  // Words not set below reach the game as 0.
  uint32_t record[kInfoBytes / 4] = {};
  record[0] = slot.alignedWork;
  record[1] = p.picturesDelivered() - 1;
  record[2] = record[4] = uint32_t(width);
  record[3] = record[5] = uint32_t(height);
  // Rate and time are both scaled by 1000: 29.97 fps becomes 29970, and a pts of 2.5 s becomes
  // 2500.
  record[7] = uint32_t(std::llround(p.frameRate() * 1000.0));
  record[8] = uint32_t(std::llround(picture.pts * 1000.0));
  record[18] = 2;
  std::memcpy(rdram + info, record, sizeof record);
}

void MoviePlayers::dump(uint8_t* rdram, PS2Runtime* runtime, const Slot& slot, uint32_t info) {
  // The setting is looked up once and kept; the default of -1 turns dumping off.
  if (!dumpRead_) {
    dumpRead_ = true;
    if (options_.dumpPicture) {
      dumpPicture_ = *options_.dumpPicture;
    } else if (const char* v = std::getenv("BMQAC_MOVIEDUMP")) {
      dumpPicture_ = std::strtol(v, nullptr, 10);
    }
  }
  if (dumpPicture_ < 0) return;
  const MoviePlayer& p = *slot.player;
  const long delivered = long(p.picturesDelivered());
  uint8_t* vram = runtime ? runtime->memory().vram() : nullptr;
  // GS memory is saved five deliveries after the chosen picture: for 10, the frame is written at
  // count 10 and GS memory at count 15.
  if (delivered == dumpPicture_ + 5 && vram) {
    ensureSwizzleTables();
    std::vector<uint8_t> rgb;
    rgb.reserve(size_t(kDumpWidth) * kDumpHeight * 3);
    for (uint32_t y = 0; y < kDumpHeight; ++y) {
      for (uint32_t x = 0; x < kDumpWidth; ++x) {
        const uint32_t px = readPixel32(vram, options_.layout.dumpGsBlock, 8, int32_t(x), int32_t(y));
        // Red sits in the low byte and the top byte is dropped: 0x80112233 gives 0x33, 0x22, 0x11.
        rgb.insert(rgb.end(), {uint8_t(px), uint8_t(px >> 8), uint8_t(px >> 16)});
      }
    }
    writePpm(options_.dumpFolder / "movie-vram.ppm", kDumpWidth, kDumpHeight, rgb);
    std::fprintf(stderr, "[movie] GS memory at 0x%x dumped\n", options_.layout.dumpGsBlock);
  }
  if (delivered == dumpPicture_) {
    const uint32_t w = uint32_t(p.width());
    const uint32_t h = uint32_t(p.height());
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    // The picture is read back from the guest work buffer, so the dump shows what the game was
    // given rather than the decoder's output.
    readMovieStrips(rdram + (slot.alignedWork & kRdramMask), w, h, rgba.data());
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < size_t(w) * h; ++i) std::memcpy(&rgb[3 * i], &rgba[4 * i], 3);
    writePpm(options_.dumpFolder / "movie-frame.ppm", w, h, rgb);
    const uint32_t buffers = options_.layout.displayBuffers;
    std::fprintf(stderr, "[movie] picture %ld dumped (buffer %x, frm %x); upload dbp %x dbw %u psm %x\n", dumpPicture_,
                 slot.alignedWork, info, readHalf(rdram, buffers), readHalf(rdram, buffers + 2),
                 readHalf(rdram, buffers + 4));
  }
}

void MoviePlayers::upload(uint8_t* rdram, PS2Runtime* runtime, uint32_t picture, uint32_t width, uint32_t height) {
  // A width that is a multiple of 16 leaves no padding columns, so the strip size equals width *
  // height * 4 and also fits the row buffer below.
  if (picture == 0 || width < 1 || width > kMaxUploadDimension || width % 16 != 0 || height < 1 ||
      height > kMaxUploadDimension) {
    return;
  }
  const MovieGuestLayout& layout = options_.layout;
  const uint32_t source = picture & kRdramMask;
  const uint64_t bytes = movieStripBytes(width, height);
  if (!insideRdram(source, bytes) || layout.displaySelect == 0 || layout.displayBuffers == 0 || !runtime) return;
  // Bit 0 of the select word moves all three reads below by 16 bytes, from the first description
  // to the second.
  const uint32_t second = (readWord(rdram, layout.displaySelect) & 1) ? 16 : 0;
  MovieDisplayBuffer target;
  target.dbp = readHalf(rdram, layout.displayBuffers + second);
  target.dbw = readHalf(rdram, layout.displayBuffers + second + 2);
  target.psm = readHalf(rdram, layout.displayBuffers + second + 4) & 0x3F;
  // The staging buffers belong to the calling thread and are kept for the
  // next picture.
  thread_local std::vector<uint8_t> rows;
  thread_local std::vector<uint64_t> packet;
  // Old contents need no clearing, since readMovieStrips() overwrites every byte at these widths.
  rows.resize(size_t(bytes));
  readMovieStrips(rdram + source, width, height, rows.data());
  buildMovieUploadPacket(rows.data(), width, height, target, packet);
  runtime->memory().sendPath3Packet(reinterpret_cast<const uint8_t*>(packet.data()),
                                    uint32_t(packet.size() * sizeof(uint64_t)));
}

namespace ps2_stubs {

void moviePlayerCreate(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  // Only the parameter address is masked here, because create() tests it for 0 and then adds
  // offsets; the other calls pass handles on as they come.
  setV0Low64(ctx, int32_t(MoviePlayers::instance().create(rdram, argU32(ctx, 0) & kRdramMask)));
}

void moviePlayerDestroy(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  MoviePlayers::instance().destroy(rdram, argU32(ctx, 0));
}

void moviePlayerGetPicture(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  MoviePlayers::instance().getPicture(rdram, runtime, argU32(ctx, 0), argU32(ctx, 1));
}

void moviePlayerStartFile(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  MoviePlayers::instance().startFile(rdram, argU32(ctx, 0), argU32(ctx, 1));
}

void moviePlayerStop(uint8_t*, R5900Context* ctx, PS2Runtime*) { MoviePlayers::instance().stop(argU32(ctx, 0)); }

void moviePlayerPause(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  // Any nonzero second argument pauses, and 0 resumes.
  MoviePlayers::instance().pause(argU32(ctx, 0), argU32(ctx, 1) != 0);
}

void moviePlayerStartAfs(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  MoviePlayers::instance().startAfs(argU32(ctx, 0), argU32(ctx, 1), argU32(ctx, 2));
}

void moviePlayerGetState(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  setV0Low64(ctx, MoviePlayers::instance().state(argU32(ctx, 0)));
}

void moviePlayerGetTime(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  MoviePlayers::instance().getTime(rdram, argU32(ctx, 0), argU32(ctx, 1), argU32(ctx, 2));
}

void moviePlayerSetVolume(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  // The register value is taken as signed, so 0xFFFFFF38 means -200.
  MoviePlayers::instance().setVolume(argU32(ctx, 0), int32_t(argU32(ctx, 1)));
}

void moviePlayerGetVolume(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  setV0Low64(ctx, MoviePlayers::instance().volume(argU32(ctx, 0)));
}

void uploadMoviePicture(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  // No handle is involved: the picture is found by its address alone, whether or not a player is
  // in use.
  MoviePlayers::instance().upload(rdram, runtime, argU32(ctx, 0), argU32(ctx, 1), argU32(ctx, 2));
}

}  // namespace ps2_stubs
