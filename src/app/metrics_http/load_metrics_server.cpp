// Loads the metrics server's module with the dynamic loader. The module stays
// loaded to the program's end: the server's thread and its vtable live there.
#include "app/metrics_http/load_metrics_server.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "app/metrics_http/metrics_server_module.h"

namespace qm4200 {
namespace {

// The folder of the running program's file.
std::filesystem::path programFolder() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path(".") : self.parent_path();
}

std::string lastLoaderError() {
    const char* text = dlerror();
    return text ? text : "unknown error";
}

}  // namespace

MadeMetricsServer loadMetricsServerModule() {
    const std::filesystem::path file = programFolder() / QM4200_METRICS_MODULE_FILE;
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return {nullptr, "cannot serve metrics: " + lastLoaderError()};
    using Factory = MetricsServer* (*)();
    auto factory = reinterpret_cast<Factory>(dlsym(module, QM4200_METRICS_MODULE_FACTORY));
    if (!factory) return {nullptr, "cannot serve metrics: " + lastLoaderError()};
    return {std::unique_ptr<MetricsServer>(factory()), {}};
}

}  // namespace qm4200
