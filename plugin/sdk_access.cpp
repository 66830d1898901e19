#include "plugin/sdk_access.h"

#include <mutex>
#include <stdexcept>

std::unique_ptr<reframework::API> sdk_access;

namespace {

// Makes the test for an instance and the taking of it one step, so that of
// host threads calling at once exactly one succeeds. Game threads take it
// only to read the instance.
std::mutex sdk_access_lock;

}  // namespace

namespace reframework {

API::API(const PluginInitializeParam* param) : param_(param), sdk_(param->sdk) {}

API::~API() = default;

void API::initialize(const PluginInitializeParam* param) {
    if (param == nullptr) throw std::runtime_error("param is null");
    const std::lock_guard<std::mutex> guard(sdk_access_lock);
    if (sdk_access) throw std::runtime_error("API already initialized");
    sdk_access = std::make_unique<API>(param);
}

const std::unique_ptr<API>& API::get() {
    const std::lock_guard<std::mutex> guard(sdk_access_lock);
    if (!sdk_access) throw std::runtime_error("API not initialized");
    return sdk_access;
}

}  // namespace reframework
