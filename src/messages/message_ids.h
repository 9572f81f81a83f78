// Every message id the program says, in one place: the code queues these names and disc-check
// lists them, so a disc can be checked against what the program will actually ask for.
// A new prompt gets its constant and its row in kMessageIds; nothing queues a literal id.
#pragma once

namespace msgid {

// The runs of the update (what the disc offers decides which one takes place).
enum Run : unsigned {
  kEraseRun = 1,
  kSerialOnlyRun = 2,
  kFirmwareRun = 4,
  kLanguageRun = 8,
  kEveryRun = kEraseRun | kSerialOnlyRun | kFirmwareRun | kLanguageRun,
};

inline constexpr char kGreeting[] = "spe001";
inline constexpr char kUpdateStarted[] = "upd005";
inline constexpr char kLanguageMenu[] = "upd007";
inline constexpr char kLanguageMenuKeys[] = "upd008";
inline constexpr char kWaitKeypad[] = "upd009";
inline constexpr char kDiscVersion[] = "upd010";
inline constexpr char kLanguageChosen[] = "upd011";
inline constexpr char kMessagesChecking[] = "upd013";
inline constexpr char kMessagesMismatch[] = "upd014";
inline constexpr char kDowngrade[] = "upd015";
inline constexpr char kDowngradeConfirm[] = "upd016";
inline constexpr char kDowngradeDecline[] = "upd017";
inline constexpr char kWritingStarts[] = "upd018";
inline constexpr char kUpdateStops[] = "upd019";
inline constexpr char kFirmwareDone[] = "upd021";
inline constexpr char kMessagesDone[] = "upd022";
inline constexpr char kMessagesFailed[] = "upd023";
inline constexpr char kHandOver[] = "upd026";
inline constexpr char kBusy[] = "upd027";
inline constexpr char kFlashError[] = "upd029";
inline constexpr char kWritingTakesTime[] = "upd037";
inline constexpr char kEraseQuestion[] = "upd997";
inline constexpr char kSerialFour[] = "upd998";
inline constexpr char kSerialSix[] = "upd999";
inline constexpr char kFirmwareEnd[] = "spe002";
inline constexpr char kVersionPoint[] = "002210";
inline constexpr char kVolumeLimit[] = "101160";
inline constexpr char kKeyRefused[] = "101165";
// Number words (spoken numbers); 0 to 99 are "%06ld" of the number.
inline constexpr char kMinus[] = "001010";
inline constexpr char kHundreds[] = "001310";
inline constexpr char kOneHundred[] = "001320";
inline constexpr char kOneThousand[] = "001330";
inline constexpr char kThousands[] = "001340";
inline constexpr char kMillions[] = "001350";

struct MessageId {
  const char* id;
  unsigned runs;     // Run bits: the runs in which the program can say it
  const char* when;  // when it is said
};

// The prompts of the runs. Number words are not listed: which of them are said follows from
// the numbers (the disc's version, the digits typed); language names are the folders' names.
inline constexpr MessageId kMessageIds[] = {
    {kGreeting, kFirmwareRun | kLanguageRun, "greeting"},
    {kUpdateStarted, kFirmwareRun | kLanguageRun, "greeting, second part"},
    {kWaitKeypad, kSerialOnlyRun | kFirmwareRun | kLanguageRun, "while the keypad forbids writing"},
    {kDiscVersion, kFirmwareRun, "before the disc's version"},
    {kDowngrade, kFirmwareRun, "the disc's firmware is older than the device's"},
    {kDowngradeConfirm, kFirmwareRun, "downgrade question: how to confirm"},
    {kDowngradeDecline, kFirmwareRun, "downgrade question: how to decline"},
    {kSerialFour, kSerialOnlyRun | kFirmwareRun, "asks for the serial number's four digits"},
    {kSerialSix, kSerialOnlyRun | kFirmwareRun, "asks for the serial number's six digits"},
    {kWritingStarts, kSerialOnlyRun | kFirmwareRun | kLanguageRun, "writing starts"},
    {kWritingTakesTime, kSerialOnlyRun | kFirmwareRun | kLanguageRun,
     "writing starts, second part"},
    {kFlashError, kEveryRun & ~kLanguageRun, "a flash partition cannot be opened or written"},
    {kFirmwareDone, kFirmwareRun, "after writing, before the new version"},
    {kFirmwareEnd, kFirmwareRun, "end of the firmware run"},
    {kVersionPoint, kFirmwareRun, "between the numbers of a version"},
    {kEraseQuestion, kEraseRun, "erase question"},
    {kUpdateStops, kEraseRun | kFirmwareRun | kLanguageRun,
     "the run stops: declined, left or failed"},
    {kLanguageMenu, kLanguageRun, "language menu"},
    {kLanguageMenuKeys, kLanguageRun, "language menu: the keys"},
    {kLanguageChosen, kLanguageRun, "a language of the menu (from that language's folder)"},
    {kMessagesChecking, kLanguageRun, "message set chosen"},
    {kMessagesMismatch, kLanguageRun, "message sets of different versions"},
    {kMessagesDone, kLanguageRun, "message files installed"},
    {kMessagesFailed, kLanguageRun, "message files not installed"},
    {kBusy, kSerialOnlyRun | kFirmwareRun | kLanguageRun, "a stop request while writing"},
    {kHandOver, kEveryRun, "hand-over to the main application"},
    {kVolumeLimit, kEveryRun, "volume key at its limit"},
    {kKeyRefused, kEveryRun, "refused key, or too many keys at once"},
};

}  // namespace msgid
