// The runs of the update, named once: the update picks one by what the disc offers, the
// message ids' table says in which of them each prompt can be heard.
#pragma once

// The run a disc asks for, by the first of its files that says so.
enum class RunKind : unsigned {
  kLanguageMenu,  // none of the others: a message set is chosen from the language folders
  kErase,         // erase.dat: the settings partition is erased
  kSerialOnly,    // serialonly.dat: only the serial number is written
  kFirmware,      // a root image: boot loader, kernel and root image are written
};

// Some of the runs, one bit each.
class RunSet {
 public:
  constexpr RunSet() = default;
  constexpr RunSet(RunKind run) : bits_(Bit(run)) {}  // NOLINT: a run is a set of one
  static constexpr RunSet Every() {
    return RunSet(RunKind::kLanguageMenu) | RunKind::kErase | RunKind::kSerialOnly |
           RunKind::kFirmware;
  }
  constexpr bool Has(RunKind run) const { return (bits_ & Bit(run)) != 0; }
  constexpr RunSet Without(RunKind run) const { return RunSet(bits_ & ~Bit(run)); }
  constexpr RunSet operator|(RunSet other) const { return RunSet(bits_ | other.bits_); }

 private:
  explicit constexpr RunSet(unsigned bits) : bits_(bits) {}
  static constexpr unsigned Bit(RunKind run) { return 1u << static_cast<unsigned>(run); }
  unsigned bits_ = 0;
};

constexpr RunSet operator|(RunKind a, RunKind b) {
  return RunSet(a) | b;
}
