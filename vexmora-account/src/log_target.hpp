#pragma once
// The log target every message of the account client goes under.
#include <string_view>

namespace vexmora_account {

inline constexpr std::string_view kAccountTarget = "vexmora_account::account";

}  // namespace vexmora_account
