// Every message id the program says, in one place: the code queues these names and disc-check
// lists them, so a disc can be checked against what the program will actually ask for.
// A new prompt gets its constant and its row in kMessageIds; nothing queues a literal id.
#pragma once

#include "messages/update_runs.h"

namespace msgid {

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
  RunSet runs;       // the runs in which the program can say it
  const char* when;  // when it is said
};

// The prompts of the runs. Number words are not listed: which of them are said follows from
// the numbers (the disc's version, the digits typed); language names are the folders' names.
inline constexpr MessageId kMessageIds[] = {
    {kGreeting, RunKind::kFirmware | RunKind::kLanguageMenu, "greeting"},
    {kUpdateStarted, RunKind::kFirmware | RunKind::kLanguageMenu, "greeting, second part"},
    {kWaitKeypad, RunKind::kSerialOnly | RunKind::kFirmware | RunKind::kLanguageMenu,
     "while the keypad forbids writing"},
    {kDiscVersion, RunKind::kFirmware, "before the disc's version"},
    {kDowngrade, RunKind::kFirmware, "the disc's firmware is older than the device's"},
    {kDowngradeConfirm, RunKind::kFirmware, "downgrade question: how to confirm"},
    {kDowngradeDecline, RunKind::kFirmware, "downgrade question: how to decline"},
    {kSerialFour, RunKind::kSerialOnly | RunKind::kFirmware,
     "asks for the serial number's four digits"},
    {kSerialSix, RunKind::kSerialOnly | RunKind::kFirmware,
     "asks for the serial number's six digits"},
    {kWritingStarts, RunKind::kSerialOnly | RunKind::kFirmware | RunKind::kLanguageMenu,
     "writing starts"},
    {kWritingTakesTime, RunKind::kSerialOnly | RunKind::kFirmware | RunKind::kLanguageMenu,
     "writing starts, second part"},
    {kFlashError, RunSet::Every().Without(RunKind::kLanguageMenu),
     "a flash partition cannot be opened or written"},
    {kFirmwareDone, RunKind::kFirmware, "after writing, before the new version"},
    {kFirmwareEnd, RunKind::kFirmware, "end of the firmware run"},
    {kVersionPoint, RunKind::kFirmware, "between the numbers of a version"},
    {kEraseQuestion, RunKind::kErase, "erase question"},
    {kUpdateStops, RunKind::kErase | RunKind::kFirmware | RunKind::kLanguageMenu,
     "the run stops: declined, left or failed"},
    {kLanguageMenu, RunKind::kLanguageMenu, "language menu"},
    {kLanguageMenuKeys, RunKind::kLanguageMenu, "language menu: the keys"},
    {kLanguageChosen, RunKind::kLanguageMenu,
     "a language of the menu (from that language's folder)"},
    {kMessagesChecking, RunKind::kLanguageMenu, "message set chosen"},
    {kMessagesMismatch, RunKind::kLanguageMenu, "message sets of different versions"},
    {kMessagesDone, RunKind::kLanguageMenu, "message files installed"},
    {kMessagesFailed, RunKind::kLanguageMenu, "message files not installed"},
    {kBusy, RunKind::kSerialOnly | RunKind::kFirmware | RunKind::kLanguageMenu,
     "a stop request while writing"},
    {kHandOver, RunSet::Every(), "hand-over to the main application"},
    {kVolumeLimit, RunSet::Every(), "volume key at its limit"},
    {kKeyRefused, RunSet::Every(), "refused key, or too many keys at once"},
};

}  // namespace msgid
