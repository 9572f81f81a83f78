/*
 * Chooses one 4-bit code for each sample by a beam search run through the device's own decoder
 * step, then packs, decodes and scores the result. For every sample Extend tries all 16 codes on
 * each path, and Prune keeps the cheapest distinct states. The parent slot and code of each
 * survivor go into a step table, which is walked backwards for the answer. Prune must leave the
 * beam sorted, because that walk starts from slot 0.
 */
#include "adpcm_search.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "sources/adpcm.h"

namespace {

struct Path {
  AdpcmState state;
  double cost;  // squared error so far
};

struct Candidate {
  AdpcmState state;
  double cost;
  uint8_t parent;  // slot in the previous beam
  uint8_t code;
};

// Every path extended by every code, into `out`.
void Extend(const std::vector<Path>& beam, int target, std::vector<Candidate>* out) {
  out->clear();
  for (size_t slot = 0; slot < beam.size(); ++slot)
    for (int code = 0; code < 16; ++code) {
      // Each code decodes on its own copy, so all 16 start from the parent's unchanged state.
      AdpcmState state = beam[slot].state;
      double error = target - DecodeAdpcmCode(&state, code);
      // The slot fits a byte because ChooseAdpcmCodes never lets the beam pass 256 paths (slots 0
      // to 255).
      out->push_back({state, beam[slot].cost + error * error, static_cast<uint8_t>(slot),
                      static_cast<uint8_t>(code)});
    }
}

// Keeps, among candidates with the same decoder state (whose futures are the same), only
// the cheapest.
class StateTable {
 public:
  void Keep(const Candidate& c, std::vector<Candidate>* unique) {
    // Adding 32768 makes a 16-bit predictor non-negative before the cast. A hash collision costs
    // only extra probing, since the states themselves are compared below.
    size_t key = (static_cast<size_t>(c.state.predictor + 32768) * 89 + c.state.index) * 2654435761u;
    // The probe has no other bound: it ends because at most 4096 of the 8192 slots are ever taken.
    // A wider beam would need a larger table.
    for (size_t at = key & kMask;; at = (at + 1) & kMask) {
      Slot& slot = slots_[at];
      // A slot from an older generation counts as empty, whatever index it still holds.
      if (slot.generation != generation_) {
        slot = {generation_, unique->size()};
        unique->push_back(c);
        return;
      }
      Candidate& old = (*unique)[slot.index];
      if (old.state.predictor == c.state.predictor && old.state.index == c.state.index) {
        // Replaced in place, so the slot's index stays right; on equal cost the earlier candidate
        // stays.
        if (c.cost < old.cost) old = c;
        return;
      }
    }
  }
  // Empties the table without touching its 8192 slots. Fresh slots carry generation 0 and the
  // count starts at 1, so they begin empty.
  void Clear() { ++generation_; }

 private:
  static constexpr size_t kMask = 8191;  // twice the most candidates (256 paths x 16 codes)
  struct Slot {
    uint32_t generation = 0;
    size_t index = 0;
  };
  std::vector<Slot> slots_ = std::vector<Slot>(kMask + 1);
  uint32_t generation_ = 1;
};

// The best `width` candidates with distinct decoder states, best first.
void Prune(const std::vector<Candidate>& candidates, size_t width, StateTable* table,
           std::vector<Candidate>* kept) {
  kept->clear();
  // Cleared together with `kept`, since the slots hold indexes into it. The reordering below makes
  // those indexes stale until the next call.
  table->Clear();
  for (const Candidate& c : candidates) table->Keep(c, kept);
  auto cheaper = [](const Candidate& a, const Candidate& b) { return a.cost < b.cost; };
  // Moves the cheapest `width` to the front without a full sort, so only the survivors are sorted.
  if (kept->size() > width) {
    std::nth_element(kept->begin(), kept->begin() + static_cast<long>(width), kept->end(), cheaper);
    kept->resize(width);
  }
  std::sort(kept->begin(), kept->end(), cheaper);
}

}  // namespace

std::vector<uint8_t> ChooseAdpcmCodes(const std::vector<int16_t>& samples, int beam) {
  size_t width = static_cast<size_t>(std::clamp(beam, 1, 256));
  // The search starts from a single path, so the first beams can hold fewer than `width` paths.
  std::vector<Path> paths = {{{0, 0}, 0}};
  std::vector<Candidate> candidates, kept;
  StateTable table;
  // For each sample and slot, the (parent slot, code) of the path kept there: enough to
  // trace the best path back at the end.
  struct Step {
    uint8_t parent, code;
  };
  std::vector<Step> steps(samples.size() * width);
  for (size_t i = 0; i < samples.size(); ++i) {
    Extend(paths, samples[i], &candidates);
    Prune(candidates, width, &table, &kept);
    paths.clear();
    for (size_t slot = 0; slot < kept.size(); ++slot) {
      paths.push_back({kept[slot].state, kept[slot].cost});
      steps[i * width + slot] = {kept[slot].parent, kept[slot].code};
    }
  }
  std::vector<uint8_t> codes(samples.size());
  size_t slot = 0;  // paths are kept best first
  // A parent names a slot of the step before, so the codes come out last to first.
  for (size_t i = samples.size(); i-- > 0;) {
    codes[i] = steps[i * width + slot].code;
    slot = steps[i * width + slot].parent;
  }
  return codes;
}

std::vector<uint8_t> PackCodes(const std::vector<uint8_t>& codes) {
  // Rounded up: 5 codes take 3 bytes.
  std::vector<uint8_t> packed((codes.size() + 1) / 2, 0);
  // Codes 3 and 10 become 0x3A. A code above 15 would spill into its neighbour.
  for (size_t i = 0; i < codes.size(); ++i)
    packed[i / 2] |= static_cast<uint8_t>(i % 2 ? codes[i] : codes[i] << 4);
  return packed;
}

std::vector<int16_t> DeviceDecode(const std::vector<uint8_t>& packed) {
  std::vector<int16_t> samples;
  AdpcmState* state = NewADPCM(0);
  // One decoder state runs through all the chunks, so they decode as a single stream.
  for (size_t at = 0; at < packed.size(); at += 128) {
    size_t n = std::min<size_t>(128, packed.size() - at);
    SampleBlock* chunk = NewSampleBlock(static_cast<int32_t>(n));
    std::memcpy(chunk->Bytes(), packed.data() + at, n);
    SampleBlock* out = DecodeADPCM(chunk, state);
    // A failed chunk ends the output early; SnrDb then counts the lost samples as zeros.
    if (out == nullptr) break;
    samples.insert(samples.end(), out->Samples(), out->Samples() + out->length / 2);
    FreeSampleBlock(out);
  }
  FreeADPCM(state);
  return samples;
}

double SnrDb(const std::vector<int16_t>& original, const std::vector<int16_t>& decoded) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < original.size(); ++i) {
    double x = original[i];
    double e = x - (i < decoded.size() ? decoded[i] : 0);
    signal += x * x;
    noise += e * e;
  }
  // Avoids dividing by zero when the match is exact, and also covers an empty original.
  if (noise == 0) return std::numeric_limits<double>::infinity();
  return 10 * std::log10(signal / noise);
}
