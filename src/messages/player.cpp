// The message player thread, Message_task: takes one request at a time, finds its file and
// decodes it onto audio queue 2 while no flush has stopped it.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "messages/held_prompts.h"
#include "messages/message_files.h"
#include "messages/message_queue.h"
#include "messages/messages.h"
#include "mpeg/mpeg.h"
#include "platform/console.h"
#include "platform/sys.h"
#include "sources/adpcm.h"
#include "sources/wave.h"
#include "trust/disc_trust.h"

namespace {

constexpr int kPauseRate = 22050;
constexpr int kAdpcmChunk = 128;
constexpr int kMpegBlock = 512;
constexpr int kPauseBlock = 512;

// The refusal of a disc, said without the disc: three low square-wave tones (about 200 Hz)
// of the program's own, a request id no disc file can be asked for by.
constexpr char kRefusalSoundId[] = "!refusal";
constexpr int kRefusalTones = 3;
constexpr int kRefusalPeriodSamples = 110;
constexpr int kRefusalToneMs = 300;
constexpr int kRefusalGapMs = 200;
constexpr int kRefusalAmplitude = 96;  // times 128 in the generator
// The sign of life: two blips of 60 ms, a square wave of about 670 Hz at a sixteenth of full
// scale (-24 dBFS), 120 ms apart; soft, short and unlike speech, so it reads as "still at work".
constexpr char kSignOfLifeId[] = "!alive";
constexpr int kSignOfLifeBlips = 2;
constexpr int kSignOfLifePeriodSamples = 33;
constexpr int kSignOfLifeBlipMs = 60;
constexpr int kSignOfLifeGapMs = 120;
constexpr int kSignOfLifeAmplitude = 16;  // times 128 in the generator
// A prompt is read whole before it is played: a few seconds of speech.
constexpr size_t kLargestPrompt = 4 << 20;

std::atomic<bool> gPlayerRunning{false};
std::atomic<pid_t> gPlayerThread{0};
// AUDIO_HOLD while a failure prompt is decoded (only the player thread touches it).
uint32_t gHold = 0;

void QueueMessageBlock(SampleBlock* block, uint32_t flags) {
  QueueAudioBlock(block, flags | gHold, kMessageAudioQueue);
}

std::string Quoted(const char* text) {
  std::string out = "\"";
  for (const char* c = text; *c != '\0'; ++c) {
    unsigned char byte = static_cast<unsigned char>(*c);
    // A name from the disc may hold any bytes: control bytes and bytes from 0x7F up are
    // written as the code point of their value, so the line stays valid JSON.
    if (byte < 0x20 || byte >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
      continue;
    }
    if (*c == '"' || *c == '\\') out += '\\';
    out += *c;
  }
  return out + "\"";
}

// For the simulator's device log: which message starts and which file says it.
void TraceMessageStart(const char* id, const char* language, const char* path,
                       bool fromMemory = false) {
  std::string fields = "\"id\":" + Quoted(id) + ",\"language\":" + Quoted(language) +
                       ",\"file\":" + Quoted(path[0] != '\0' ? path : "missing");
  if (fromMemory) fields += ",\"from\":\"memory\"";
  sys::Trace("message", fields.c_str());
}

uint32_t AdpcmRate(const uint8_t* header) { return header[0] | (header[1] << 8); }

// Decodes the chunks `next` gives (null at the end) onto the message queue.
template <typename NextChunk>
void PlayAdpcmChunks(uint32_t rate, NextChunk next) {
  AdpcmState* state = NewADPCM(0);
  uint32_t flags = rate | AUDIO_START;
  while (state != nullptr && MessageGoing()) {
    SampleBlock* chunk = next();
    if (chunk == nullptr) break;
    QueueMessageBlock(DecodeADPCM(chunk, state), flags);
    flags = rate;
  }
  FreeADPCM(state);
}

void PlayHeldAdpcm(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 4) return;
  size_t position = 4;
  PlayAdpcmChunks(AdpcmRate(bytes.data()), [&]() -> SampleBlock* {
    if (position >= bytes.size()) return nullptr;
    size_t size = std::min(bytes.size() - position, static_cast<size_t>(kAdpcmChunk));
    SampleBlock* chunk = NewSampleBlock(static_cast<int32_t>(size));
    if (chunk == nullptr) return nullptr;
    std::memcpy(chunk->Bytes(), bytes.data() + position, size);
    position += size;
    return chunk;
  });
}

void PlayMpeg(void* decoder) {
  uint32_t start = AUDIO_START;
  while (decoder != nullptr && MessageGoing()) {
    SampleBlock* block = DecodeMPEG(kMpegBlock, decoder);
    if (block == nullptr) break;
    uint32_t flags = static_cast<uint32_t>(MPEGSampleRate(decoder)) | start;
    if (MPEGChannels(decoder) == 2) flags |= AUDIO_STEREO;
    QueueMessageBlock(block, flags);
    start = 0;
  }
  DeleteMPEG(decoder);
}

// The copy read before the writing began: the bytes checked then are the ones heard, whether
// or not the disc still answers.
bool PlayHeld(const char* id, const char* language) {
  const HeldPrompt* held = FindHeldMessage(id, language);
  if (held == nullptr) return false;
  TraceMessageStart(id, language, held->path, true);
  if (held->kind == MessageFileKind::kAdpcm) PlayHeldAdpcm(held->bytes);
  else PlayMpeg(NewMPEGFromMemory(held->bytes.data(), held->bytes.size()));
  return true;
}

void PlayFromMemory(MessageFileKind kind, const std::vector<uint8_t>& bytes) {
  if (kind == MessageFileKind::kAdpcm) PlayHeldAdpcm(bytes);
  else PlayMpeg(NewMPEGFromMemory(bytes.data(), bytes.size()));
}

// Every prompt is read whole through the disc's one reader (checked on a device with keys)
// and played from memory: what is heard is what was read, once. A file that is no regular
// file, too large or unreadable is not played; on a device with keys it refuses the disc.
void PlayMessageFile(const char* id, const char* language) {
  char path[kMessagePathSize];
  if (DiscRefused()) {  // nothing of a refused disc is played, not even a held copy
    sys::Trace("message_refused", ("\"id\":" + Quoted(id)).c_str());
    return;
  }
  if (PlayHeld(id, language)) return;
  MessageFileKind kind = FindMessageFile(id, language, path);
  if (kind == MessageFileKind::kNone) {
    TraceMessageStart(id, language, path);
    console::Errorf("can't find message \"%s\"\n", id);
    return;
  }
  std::vector<uint8_t> bytes;
  DiscRead read = ReadDiscFile(path, kLargestPrompt, &bytes);
  if (read == DiscRead::kRefused) {
    sys::Trace("message_refused", ("\"id\":" + Quoted(id) + ",\"file\":" + Quoted(path)).c_str());
    return;
  }
  TraceMessageStart(id, language, path);
  if (read == DiscRead::kRead) PlayFromMemory(kind, bytes);
}

// A generated sound (22050 Hz mono) onto the message queue while no flush stops it; `flags`
// carries AUDIO_START to the first block of a sound only, so that what follows continues it.
void PlayGenerated(WaveGenerator* wave, uint32_t* flags) {
  while (MessageGoing()) {
    SampleBlock* block = GenWave(kPauseBlock, wave);
    if (block == nullptr) break;
    QueueMessageBlock(block, *flags);
    *flags = kPauseRate;
  }
  FreeGenWave(wave);
}

void PlayPause(long milliseconds) {
  std::string fields = "\"ms\":" + std::to_string(milliseconds);
  sys::Trace("pause", fields.c_str());
  long long samples = static_cast<long long>(milliseconds) * kPauseRate / 1000;
  uint32_t flags = kPauseRate | AUDIO_START;
  PlayGenerated(NewGenWave(WAVE_CONSTANT, 0, 2, static_cast<int>(samples)), &flags);
}

// One sound that starts and ends in silence: a join between sounds carries the level a sound
// ends on into the next for a while, and a square wave never ends near zero.
void PlayRefusalSound() {
  sys::Trace("refusal_sound", "\"tones\":3");
  constexpr int kToneSamples = kPauseRate * kRefusalToneMs / 1000;
  constexpr int kGapSamples = kPauseRate * kRefusalGapMs / 1000;
  uint32_t flags = kPauseRate | AUDIO_START;
  PlayGenerated(NewGenWave(WAVE_CONSTANT, 0, 2, kGapSamples), &flags);
  for (int tone = 0; tone < kRefusalTones && MessageGoing(); ++tone) {
    PlayGenerated(NewGenWave(WAVE_SQUARE, kRefusalAmplitude, kRefusalPeriodSamples, kToneSamples),
                  &flags);
    PlayGenerated(NewGenWave(WAVE_CONSTANT, 0, 2, kGapSamples), &flags);
  }
}

void PlaySignOfLife() {
  sys::Trace("sign_of_life", "\"blips\":2");
  constexpr int kBlipSamples = kPauseRate * kSignOfLifeBlipMs / 1000;
  constexpr int kGapSamples = kPauseRate * kSignOfLifeGapMs / 1000;
  uint32_t flags = kPauseRate | AUDIO_START;
  for (int blip = 0; blip < kSignOfLifeBlips && MessageGoing(); ++blip) {
    PlayGenerated(NewGenWave(WAVE_SQUARE, kSignOfLifeAmplitude, kSignOfLifePeriodSamples,
                             kBlipSamples),
                  &flags);
    PlayGenerated(NewGenWave(WAVE_CONSTANT, 0, 2, kGapSamples), &flags);
  }
}

void* Message_task(void*) {
  gPlayerThread = sys::GetThreadId();
  sys::Trace("thread", "\"name\":\"player\"");
  console::Printf("%s thread=%i\n", "Message_task", static_cast<int>(sys::GetPid()));
  for (;;) {
    MessageRequest request = TakeRequest();
    gHold = request.failure ? AUDIO_HOLD : 0;
    if (std::strcmp(request.id, kRefusalSoundId) == 0) PlayRefusalSound();
    else if (std::strcmp(request.id, kSignOfLifeId) == 0) PlaySignOfLife();
    else if (request.id[0] == 'P') PlayPause(std::strtol(request.id + 1, nullptr, 10));
    else PlayMessageFile(request.id, request.language);
    MessageDone();
  }
  return nullptr;
}

bool MessageFlushed() { return !MessageGoing(); }

}  // namespace

int InitMessages() {
  InitMessageQueue();
  SetMPEGSearchCancel(MessageFlushed);  // a flushed message's file is not searched to its end
  pthread_t thread;
  if (pthread_create(&thread, nullptr, Message_task, nullptr) != 0) {
    console::Errorf("InitMessages: start thread error\n");
    return -1;
  }
  pthread_detach(thread);
  gPlayerRunning = true;
  return 0;
}

bool MessagePlayerRunning() { return gPlayerRunning.load(); }

pid_t MessagePlayerThread() { return gPlayerThread.load(); }

void QueueRefusalSound() { PlayMessage(kRefusalSoundId, "", Queued::kFlush); }

void QueueSignOfLife() { PlayMessage(kSignOfLifeId, "", Queued::kKeep); }
