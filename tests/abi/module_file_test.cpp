// The module file itself: a 32-bit ELF shared object whose dynamic symbol
// table defines xImportEntry and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "module_file.h"
#include "tool_runner.h"

namespace abi_test {
namespace {

// The tool's standard output; the exit status must be 0.
std::string RunTool(const std::string& command) {
    const wave_test::ToolOutput run = wave_test::RunCapturing(command);
    EXPECT_EQ(run.exitCode, 0) << command;
    return run.out;
}

TEST(ModuleFileTest, IsA32BitElfSharedObject) {
    const std::string description = RunTool("file -L '" + kModulePath + "'");
    EXPECT_NE(description.find("ELF 32-bit LSB shared object"), std::string::npos) << description;
    EXPECT_NE(description.find("Intel 80386"), std::string::npos) << description;
}

struct Symbol {
    std::string type, bind, section, name;
};

// Rows of readelf's dynamic symbol table: Num: Value Size Type Bind Vis Ndx Name.
std::vector<Symbol> DynamicSymbols() {
    std::vector<Symbol> symbols;
    std::istringstream lines(RunTool("readelf --dyn-syms -W '" + kModulePath + "'"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string num, value, size, vis;
        Symbol s;
        if (!(fields >> num >> value >> size >> s.type >> s.bind >> vis >> s.section)) continue;
        if (num.empty() || num.back() != ':') continue;
        fields >> s.name;
        // Versioned names carry "@VERSION"; the name is what precedes it.
        s.name = s.name.substr(0, s.name.find('@'));
        symbols.push_back(s);
    }
    return symbols;
}

TEST(ModuleFileTest, ExportsOnlyTheEntryPoint) {
    const std::vector<Symbol> symbols = DynamicSymbols();
    ASSERT_FALSE(symbols.empty());
    std::set<std::string> functions, globals;
    for (const Symbol& s : symbols) {
        if (s.section == "UND") continue;
        if (s.type == "FUNC" || s.type == "IFUNC") functions.insert(s.name);
        if (s.bind == "GLOBAL" || s.bind == "WEAK" || s.bind == "UNIQUE") globals.insert(s.name);
    }
    EXPECT_EQ(functions, std::set<std::string>{"xImportEntry"});
    EXPECT_EQ(globals, std::set<std::string>{"xImportEntry"});
}

}  // namespace
}  // namespace abi_test
