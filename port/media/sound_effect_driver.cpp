/*
 * Carries out the game's sound-effect commands and mixes the resulting voices into float stereo. A
 * play command points a port at a MIDI sequence block; the mix then advances the ports' sequencers
 * in short chunks, handing them this object for their note events, and steps, decodes and adds the
 * voices in use. Ports, voices, bank and master volume are shared between commands and mixing
 * under mutex_. Until the banks are loaded, a play is ignored and a mix adds nothing.
 */
#include "sound_effect_driver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "adxf_file_system.h"
#include "handler_registers.h"
#include "media_profile_data.h"
#include "native_audio_mixer.h"
#include "native_audio_output.h"

namespace {

constexpr uint32_t kBlockBytes = 16;
constexpr uint32_t kBankPartition = 1;
constexpr uint32_t kPlayLogLimit = 40;
constexpr uint32_t kVolumeLogLimit = 6;
constexpr uint32_t kTraceStackWords = 384;
constexpr uint32_t kTraceAddresses = 10;

uint32_t rdramWord(const uint8_t* rdram, uint32_t offset) {
  return uint32_t(rdram[offset]) | uint32_t(rdram[offset + 1]) << 8 | uint32_t(rdram[offset + 2]) << 16 |
         uint32_t(rdram[offset + 3]) << 24;
}

// Adds in 64 bits so that an offset near the top of the 32-bit range cannot wrap and pass.
bool insideRdram(uint32_t offset, uint32_t bytes) { return uint64_t(offset) + bytes <= kRdramSize; }

}  // namespace

SoundEffectDriver& SoundEffectDriver::instance() {
  // Never destroyed: the audio thread may still mix while the process ends.
  static SoundEffectDriver* driver = new SoundEffectDriver(
      SoundEffectGuestLayout{mediaProfileData("[sk]", "sound-effect-busy-words"),
                             mediaProfileData("[sk]", "sound-effect-trace-code-low"),
                             mediaProfileData("[sk]", "sound-effect-trace-code-high")},
      [](std::string_view name, std::vector<uint8_t>& out) { return readPartitionFile(kBankPartition, name, out); });
  return *driver;
}

SoundEffectDriver::SoundEffectDriver(SoundEffectGuestLayout layout, BankFileReader reader)
    : layout_(layout), reader_(std::move(reader)) {}

uint32_t SoundEffectDriver::command(uint8_t* rdram, uint32_t word, uint32_t block, uint32_t sp, uint32_t ra) {
  // The low six bits name the port and the rest the operation: 0x0C3 is operation 0x0C0 on port 3.
  const uint32_t port = word & 0x3F;
  const uint32_t operation = word & ~0x3Fu;
  block &= kRdramMask;
  // Commands that read a parameter block read nothing past RDRAM: one closer
  // than 16 bytes to its end is ignored.
  const bool blockReadable = rdram != nullptr && insideRdram(block, kBlockBytes);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    switch (operation) {
      case kCommandPlay:
        if (blockReadable && bank_.ready() && port < kPorts) {
          const uint32_t id = rdramWord(rdram, block);
          logPlay(rdram, id, port, rdramWord(rdram, block + 4), sp, ra);
          playSoundEffect(port, id);
        }
        break;
      case 0x0C0:
      case 0x180:
      case 0x240:
        // Any of the three commands loads all the files at once, so the others find the bank ready
        // and do nothing.
        loadSoundBanks();
        break;
      case kCommandStop:
        if (port < kPorts) stopSoundEffectPort(port);
        break;
      case kCommandPortVolumes:
        if (blockReadable) setPortVolumes(rdram, rdram + block);
        break;
      case kCommandMasterVolume:
        // 16383 is full volume and larger values are held at 1.0; 8192 gives about 0.5.
        if (blockReadable) masterVolume_ = std::min(float(rdramWord(rdram, block)) / 16383.0f, 1.0f);
        break;
      default:
        std::fprintf(stderr, "[sk] unknown command 0x%X\n", word);
        break;
    }
  }
  // In this class only setPortVolumes writes this word, so a play shows in the returned value only
  // after a later port-volume command.
  const uint32_t busy = layout_.busyWords & kRdramMask;
  if (rdram == nullptr || layout_.busyWords == 0 || !insideRdram(busy, 4)) return 0;
  return rdramWord(rdram, busy);
}

void SoundEffectDriver::loadSoundBanks() {
  // A bank that is ready is kept for good; after a failed read or a bad format the next load
  // command tries again.
  if (bank_.ready()) return;
  SoundBankFiles files;
  if (!reader_ || !reader_("basic.hd", files.header) || !reader_("basic.bd", files.body) ||
      !reader_("SE.sq", files.sequence)) {
    std::fprintf(stderr, "[sk] bank files not found\n");
    return;
  }
  // The sizes are taken before the files are moved into the bank, which leaves these vectors
  // without their contents.
  const size_t hd = files.header.size();
  const size_t bd = files.body.size();
  const size_t sq = files.sequence.size();
  const bool ready = bank_.load(std::move(files));
  std::fprintf(stderr, "[sk] native sound effects: hd %zu bd %zu sq %zu bytes%s\n", hd, bd, sq,
               ready ? "" : " (bad format)");
}

void SoundEffectDriver::logPlay(uint8_t* rdram, uint32_t id, uint32_t port, uint32_t argument, uint32_t sp,
                                uint32_t ra) {
  if (playLogs_ < kPlayLogLimit) {
    ++playLogs_;
    std::fprintf(stderr, "[sk] play se %u on port %u (arg %u, port volume %.2f)\n", id, port, argument,
                 double(ports_[port].volume));
  }
  if (!traceRead_) {
    traceRead_ = true;
    // The variable only has to exist: even an empty value turns the trace on. It is looked up at
    // the first play and not again.
    trace_ = std::getenv("BMQAC_SKTRACE") != nullptr;
  }
  if (!trace_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!traceStarted_) {
    traceStarted_ = true;
    traceStart_ = now;
  }
  const double seconds = std::chrono::duration<double>(now - traceStart_).count();
  std::string line = "[sktrace] ";
  char text[96];
  std::snprintf(text, sizeof text, "%.2fs se %u port %u ra %08x stack", seconds, id, port, ra);
  line += text;
  // Guest return addresses on the stack: words in the code range whose call
  // site 8 bytes below is a JAL.
  uint32_t found = 0;
  // Reduces the stack pointer to an offset below 32 MB, rounded down to 16 bytes: 0x01FFEF38
  // becomes 0x01FFEF30.
  const uint32_t base = sp & 0x1FFFFF0;
  for (uint32_t i = 0; i < kTraceStackWords && found < kTraceAddresses; ++i) {
    const uint32_t at = base + 4 * i;
    if (!insideRdram(at, 4)) break;
    const uint32_t value = rdramWord(rdram, at);
    // Instructions are word-aligned, so other values cannot be return addresses. The test against
    // 8 keeps the subtraction below from wrapping.
    if (value % 4 != 0 || value < layout_.traceCodeLow || value > layout_.traceCodeHigh || value < 8) continue;
    const uint32_t site = (value - 8) & kRdramMask;
    // The top six bits of a MIPS instruction are its opcode, and 3 is JAL. Calls through a
    // register have another opcode and are left out of the list.
    if (!insideRdram(site, 4) || (rdramWord(rdram, site) >> 26) != 3) continue;
    std::snprintf(text, sizeof text, " %08x", value);
    line += text;
    ++found;
  }
  line += "\n";
  std::fputs(line.c_str(), stderr);
}

void SoundEffectDriver::releasePort(uint32_t port) {
  for (SoundEffectVoice& v : voices_) {
    if (v.used && v.port == port) v.release();
  }
}

void SoundEffectDriver::playSoundEffect(uint32_t p, uint32_t id) {
  SoundEffectPort& port = ports_[p];
  // The port is stopped before the lookup, so a sound effect that has no sequence still ends what
  // was playing there.
  port.active = false;
  releasePort(p);
  // Without a Song entry the sound-effect number itself serves as the Midi index.
  if (const std::optional<uint32_t> midi = bank_.songMidiIndex(id)) id = *midi;
  const std::optional<SequenceBlock> block = bank_.midiBlock(id);
  if (!block) return;
  port.reset();
  port.blockOffset = block->offset;
  port.blockSize = block->size;
  port.division = block->division;
  port.position = block->firstEvent;
  // The sequence opens with the wait before its first event. Reading it needs the block bounds and
  // position set above, because portBlock cuts the span from them.
  port.tickCountdown = readSequenceVarLen(port, portBlock(port));
  port.active = true;
}

void SoundEffectDriver::stopSoundEffectPort(uint32_t port) {
  ports_[port].active = false;
  releasePort(port);
}

void SoundEffectDriver::setPortVolumes(uint8_t* rdram, const uint8_t* block) {
  uint16_t raw[kPorts];
  // All eight values are copied out first, so the busy words written below cannot alter them even
  // if the two areas overlap.
  for (uint32_t k = 0; k < kPorts; ++k) raw[k] = uint16_t(block[2 * k] | block[2 * k + 1] << 8);
  if ((raw[0] != 0 || raw[1] != 0) && volumeLogs_ < kVolumeLogLimit) {
    ++volumeLogs_;
    std::fprintf(stderr, "[sk] port volumes raw %u %u %u %u %u %u %u %u\n", raw[0], raw[1], raw[2], raw[3], raw[4],
                 raw[5], raw[6], raw[7]);
  }
  const uint32_t busyWords = layout_.busyWords & kRdramMask;
  // Volumes are applied in any case; only the busy words depend on having a configured address
  // with 16 bytes of room.
  const bool writeBusy = layout_.busyWords != 0 && insideRdram(busyWords, 2 * kPorts);
  for (uint32_t k = 0; k < kPorts; ++k) {
    // 1023 is full volume and larger values are held at 1.0; 512 gives about 0.5.
    ports_[k].volume = std::min(float(raw[k]) / 1023.0f, 1.0f);
    bool busy = ports_[k].active;
    // A port stays busy after its sequence has ended for as long as one of its voices has not
    // reached the off state.
    for (const SoundEffectVoice& v : voices_) busy = busy || (v.used && v.port == k && v.envelopeState < kEnvelopeOff);
    if (!writeBusy) continue;
    const uint16_t value = busy ? 3 : 0;
    rdram[busyWords + 2 * k] = uint8_t(value);
    rdram[busyWords + 2 * k + 1] = uint8_t(value >> 8);
  }
}

// Always yields a voice: the first free one, or else the one with the lowest envelope level, the
// lower index winning a tie. A taken voice may still be sounding for another port, so the caller
// has to reset it and fill it in anew.
SoundEffectVoice& SoundEffectDriver::takeVoice() {
  for (SoundEffectVoice& v : voices_) {
    if (!v.used) return v;
  }
  SoundEffectVoice* quietest = &voices_[0];
  for (SoundEffectVoice& v : voices_) {
    if (v.envelopeLevel < quietest->envelopeLevel) quietest = &v;
  }
  return *quietest;
}

// Follows program, split, sample set, sample and body offset, and starts one voice per sample that
// matches. Splits may overlap and sets may hold several samples, so one note can take several
// voices. A missing link skips just its own branch.
void SoundEffectDriver::noteOn(uint32_t port, uint32_t channel, uint32_t key, uint32_t velocity) {
  const SoundEffectChannel& ch = ports_[port].channels[channel];
  const std::optional<ProgEntry> prog = bank_.prog(ch.program);
  if (!prog) return;
  for (uint32_t s = 0; s < prog->splitCount; ++s) {
    const std::optional<SplitRecord> split = bank_.split(*prog, s);
    if (!split || key < split->lowKey || key > split->highKey) continue;
    const std::optional<SsetEntry> sset = bank_.sset(split->ssetIndex);
    if (!sset || velocity < sset->lowVelocity || velocity > sset->highVelocity) continue;
    for (uint32_t j = 0; j < sset->smplCount; ++j) {
      const std::optional<SmplEntry> smpl = bank_.smpl(uint32_t(sset->firstSmpl) + j);
      if (!smpl) continue;
      const std::optional<VagiEntry> vagi = bank_.vagi(smpl->vagiIndex);
      if (!vagi) continue;
      SoundEffectVoice& v = takeVoice();
      v.reset();
      v.used = true;
      v.port = port;
      v.channel = channel;
      v.key = key;
      v.readPosition = vagi->bodyOffset;
      // A repeat goes back to the sample's first block unless the loop position has been moved
      // since.
      v.loopPosition = vagi->bodyOffset;
      v.step = voicePitchStep(key, smpl->rootKey, smpl->fineTune, vagi->sampleRate);
      v.adsr1 = smpl->adsr1;
      v.adsr2 = smpl->adsr2;
      // Each factor runs from 0 to 1 for values up to 127, so the product can only lower the
      // level: a velocity of 64 with all volumes at 127 gives about 0.5.
      v.gain =
          (smpl->volume / 127.0f) * (float(velocity) / 127.0f) * (split->volume / 127.0f) * (prog->volume / 127.0f);
      voicePanFactors(split->pan, smpl->pan, prog->pan, v.left, v.right);
    }
  }
}

// Goes through all voices without stopping at the first match, since one note may have started
// several.
void SoundEffectDriver::releaseKey(uint32_t port, uint32_t channel, uint32_t key) {
  for (SoundEffectVoice& v : voices_) {
    if (v.used && v.port == port && v.channel == channel && v.key == key) v.release();
  }
}

std::span<const uint8_t> SoundEffectDriver::portBlock(const SoundEffectPort& port) const {
  const std::vector<uint8_t>& sq = bank_.files().sequence;
  // A block that runs past the file gives an empty span. Otherwise the span points into the bank's
  // own bytes and holds only while they stay in place.
  if (uint64_t(port.blockOffset) + port.blockSize > sq.size()) return {};
  return std::span<const uint8_t>(sq.data() + port.blockOffset, port.blockSize);
}

void SoundEffectDriver::mixVoice(SoundEffectVoice& v, float* mix, uint32_t frames) {
  const SoundEffectPort& port = ports_[v.port];
  const SoundEffectChannel& ch = port.channels[v.channel];
  // Channel, port and master levels are read once per call, so a change is heard from the next
  // chunk on.
  const float base = (ch.expression / 127.0f) * (ch.volume / 127.0f) * port.volume * masterVolume_ * v.gain;
  // Pan 64 is the centre, with both sides full: (127 - 64) / 63 = 1 and 64 / 64 = 1. Moving away
  // from it lowers one side only: pan 32 leaves the left at 1 and halves the right, and pan 127
  // silences the left.
  const float left = std::min((127.0f - ch.pan) / 63.0f, 1.0f) * base * v.left;
  const float right = std::min(ch.pan / 64.0f, 1.0f) * base * v.right;
  // A bend of 8192 raises the pitch by two semitones; 4096 gives one, a ratio of about 1.059.
  const double ratio = ch.pitchBend == 0 ? 1.0 : std::exp2(double(ch.pitchBend) / 8192.0 * 2.0 / 12.0);
  const std::vector<uint8_t>& body = bank_.files().body;
  for (uint32_t j = 0; j < frames; ++j) {
    stepVoiceEnvelope(v);
    if (v.envelopeState == kEnvelopeOff) {
      v.used = false;
      return;
    }
    v.phase += ratio * v.step;
    // Takes one sample for each whole unit of phase: from phase 0, a step of 2.5 takes two and
    // leaves 0.5. Previous and current end up as the two neighbours to interpolate between.
    while (v.phase >= 1.0) {
      v.previous = v.current;
      v.phase -= 1.0;
      if (v.nextSample == kSpuSamplesPerBlock && !decodeSpuAdpcmBlock(v, body)) {
        // With no further block the voice is marked off, so that the envelope test at the top of
        // the frame loop can free it. The loop goes on to use up the remaining phase.
        v.envelopeState = kEnvelopeOff;
        v.current = 0;
        continue;
      }
      v.current = v.block[v.nextSample++];
      // The loop flag takes effect only after the block's last sample has been taken. A repeat
      // just moves the read position; the next decode then fetches the loop's block.
      if (v.nextSample == kSpuSamplesPerBlock && v.loopEnd) {
        if (v.loopRepeat) {
          v.readPosition = v.loopPosition;
        } else {
          // The sample ends here: a fast voice reads no block after it.
          v.envelopeState = kEnvelopeOff;
          break;
        }
      }
    }
    const float level = float(v.envelopeLevel) / 32767.0f;
    const float sample =
        (float(v.current - v.previous) * float(v.phase) + float(v.previous)) * (1.0f / 32768.0f) * level;
    mix[2 * j] += sample * left;
    mix[2 * j + 1] += sample * right;
  }
}

void SoundEffectDriver::mix(float* mix, int frames) {
  if (mix == nullptr || frames <= 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!bank_.ready()) return;
  // Sequencers run before the voices of the same chunk, so a note that starts in it sounds from
  // the chunk's first frame. Note starts therefore fall on chunk boundaries, and a larger chunk
  // would make their timing coarser.
  for (uint32_t done = 0; done < uint32_t(frames); done += kChunkFrames) {
    const uint32_t n = std::min(kChunkFrames, uint32_t(frames) - done);
    for (uint32_t p = 0; p < kPorts; ++p) advanceSequencer(ports_[p], p, portBlock(ports_[p]), n, *this);
    for (SoundEffectVoice& v : voices_) {
      if (v.used) mixVoice(v, mix + 2 * done, n);
    }
  }
}

bool SoundEffectDriver::banksReady() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bank_.ready();
}

SoundEffectPort SoundEffectDriver::port(uint32_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy made under the lock, so the caller can read it while the mix goes on; an index
  // out of range gives a default port.
  return index < kPorts ? ports_[index] : SoundEffectPort{};
}

SoundEffectVoice SoundEffectDriver::voice(uint32_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return index < kVoices ? voices_[index] : SoundEffectVoice{};
}

float SoundEffectDriver::masterVolume() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return masterVolume_;
}

void mixSoundEffects(float* mix, int frames) { SoundEffectDriver::instance().mix(mix, frames); }

namespace ps2_stubs {

void soundEffectCommand(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  static std::once_flag hooked;
  // Hooked in before the output is started, so that an output started by this very command has the
  // effects from its first mix.
  std::call_once(hooked, [] { NativeAudioMixer::instance().setSoundEffectMixer(&mixSoundEffects); });
  startAudioOutput();
  const uint32_t busy = SoundEffectDriver::instance().command(rdram, argU32(ctx, 0), argU32(ctx, 1), stackPointer(ctx),
                                                              returnAddress(ctx));
  setV0Low64(ctx, int32_t(busy));
}

}  // namespace ps2_stubs
