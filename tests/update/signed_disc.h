// Signing a scenario's disc and giving its device the key, for the signed-disc scenarios.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "disc_signing.h"
#include "gtest/gtest.h"
#include "scenario.h"

namespace updatetest {

// Key pairs made once per test binary, in a folder of their own (never in the tree).
inline std::string KeyPair(const std::string& name) {
  static const std::string folder = testsupport::MakeTestFolder("disc-keys");
  std::string base = folder + "/" + name;
  if (!testsupport::Exists(base + ".key")) {
    std::string why;
    EXPECT_TRUE(MakeKeyPair(base, &why)) << why;
  }
  return base;
}

inline void SignDisc(const Scenario& s, const std::string& keyName) {
  std::vector<uint8_t> key;
  std::string why;
  ASSERT_TRUE(ReadSecretKey(KeyPair(keyName) + ".key", &key, &why)) << why;
  ASSERT_TRUE(SignDiscFolder(key, s.device + "/cdrom", &why)) << why;
}

inline void TrustKey(Scenario& s, const std::string& keyName) {
  s.File("/etc/update-keys/" + keyName + ".pub", testsupport::ReadFile(KeyPair(keyName) + ".pub"));
}

inline bool DiscRefusedIn(const testsupport::SimResult& run) {
  return !testsupport::LogEvents(run, "refusal_sound").empty() &&
         run.out.find("Disque refuse: ") != std::string::npos;
}

}  // namespace updatetest
