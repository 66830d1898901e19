#include "plugin/sdk_access.h"

#include <stdexcept>

std::unique_ptr<reframework::API> sdk_access;

namespace reframework {

API::API(const PluginInitializeParam* param) : param_(param), sdk_(param->sdk) {}

API::~API() = default;

void API::initialize(const PluginInitializeParam* param) {
    if (param == nullptr) throw std::runtime_error("param is null");
    if (sdk_access) throw std::runtime_error("API already initialized");
    sdk_access = std::make_unique<API>(param);
}

const std::unique_ptr<API>& API::get() {
    if (!sdk_access) throw std::runtime_error("API not initialized");
    return sdk_access;
}

}  // namespace reframework
