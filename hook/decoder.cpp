#include "hook/decoder.h"

namespace decoder {

Status decode(const std::uint8_t*, std::size_t, Instruction&) { return Status::unsupported; }

const char* status_name(Status) { return "unsupported"; }

}  // namespace decoder
