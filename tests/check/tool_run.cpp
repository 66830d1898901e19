#include "tool_run.h"

#include <fstream>

namespace fs = std::filesystem;

const std::string tool = BRAMBLECLOCK_CHECK;

fs::path scratch() {
    const fs::path folder = fs::path(BRAMBLECLOCK_TEST_WORK) / "check_cli_test.work";
    fs::create_directories(folder);
    return folder;
}

fs::path write_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path path = scratch() / name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

ProgramRun check(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {tool};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
}
