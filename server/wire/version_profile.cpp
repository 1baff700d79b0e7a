#include "server/wire/version_profile.h"

#include <array>

namespace vornsrv {
namespace {
constexpr std::array<VersionProfile, 5> kProfiles = {{
    {TdsVersion::V7_1, "7.1", 8, 0, 2039, "8.00.2039"},
    {TdsVersion::V7_2, "7.2", 9, 0, 5000, "9.00.5000"},
    {TdsVersion::V7_3A, "7.3A", 10, 0, 6000, "10.0.6000"},
    {TdsVersion::V7_3B, "7.3B", 10, 50, 6000, "10.50.6000"},
    {TdsVersion::V7_4, "7.4", 16, 0, 1000, "16.0.1000.6"},
}};
}  // namespace

std::optional<VersionProfile> FindProfile(std::string_view name) {
  for (const auto& p : kProfiles)
    if (name == p.name) return p;
  return std::nullopt;
}

VersionProfile DefaultProfile() { return kProfiles.back(); }

std::optional<TdsVersion> NegotiateVersion(TdsVersion profile, std::uint32_t clientAsked) {
  std::optional<TdsVersion> best;
  for (const auto& p : kProfiles) {
    auto v = static_cast<std::uint32_t>(p.version);
    if (v <= clientAsked && v <= static_cast<std::uint32_t>(profile)) best = p.version;
  }
  // A 7.1 request without its revision number (0x71000000) is still 7.1.
  if (!best && (clientAsked & 0xFF000000u) == 0x71000000u) best = TdsVersion::V7_1;
  return best;
}

}  // namespace vornsrv
