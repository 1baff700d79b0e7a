#pragma once
// Interop tests need independent peers (FreeTDS, python-tds, node/npm with
// tedious, tinyproxy, microsocks). On a developer's machine a missing peer
// makes its tests skip with the reason; under CI=true it fails them, so a
// broken install cannot turn the interop run into a green row of skips.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace vorn::testing {

inline bool PeersRequired() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace vorn::testing

// In a test body or SetUp: skips (or, under CI=true, fails) the test when
// `available` is false; `reason` says which peer is missing.
#define VORN_REQUIRE_PEER(available, reason)                                     \
  if (available) {                                                               \
  } else if (::vorn::testing::PeersRequired())                                   \
    GTEST_FAIL() << reason << " (CI=true: every peer client must be installed)"; \
  else                                                                           \
    GTEST_SKIP() << reason
