// The update run: one of four runs, chosen by what the disc offers.
#include "update/update.h"

#include "messages/messages.h"
#include "trust/disc_trust.h"
#include "update/config.h"
#include "update/run_steps.h"
#include "update/runs.h"

namespace {

struct Run {
  RunKind kind;
  void (*run)(const UpdateConfig& config);
};

constexpr Run kRuns[] = {
    {RunKind::kErase, EraseRun},
    {RunKind::kSerialOnly, SerialOnlyRun},
    {RunKind::kFirmware, FirmwareRun},
    {RunKind::kLanguageMenu, LanguageRun},
};

}  // namespace

void RunUpdate() {
  if (DiscRefused()) return RefuseRun();
  UpdateConfig config;
  ReadUpdateConfig(&config);
  if (DiscRefused()) return RefuseRun();
  SetDefaultLanguage(config.language);
  for (const Run& run : kRuns)
    if (run.kind == config.run) return run.run(config);
}
