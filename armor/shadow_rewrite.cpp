#include "armor/shadow_rewrite.h"

// No full set is ever seen yet: requests keep their paths.
void rewrite_shadow_path(std::string&, GamePath&) noexcept {}
