// zrtool: the subcommands. Each adds itself to the command line and hands back
// what runs it once the line is parsed.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>

namespace zrtool {

struct Subcommand {
    CLI::App* app;
    std::function<int()> run; // the exit code
};

Subcommand add_info(CLI::App& root);
Subcommand add_dump(CLI::App& root);
Subcommand add_create(CLI::App& root);
Subcommand add_load(CLI::App& root);
Subcommand add_check(CLI::App& root);
Subcommand add_repair(CLI::App& root);
Subcommand add_purge(CLI::App& root);
Subcommand add_compact(CLI::App& root);
Subcommand add_export(CLI::App& root);
Subcommand add_import(CLI::App& root);
Subcommand add_tree(CLI::App& root);
Subcommand add_locks(CLI::App& root);
Subcommand add_index(CLI::App& root);
Subcommand add_get(CLI::App& root);
Subcommand add_delete(CLI::App& root);
Subcommand add_undelete(CLI::App& root);
Subcommand add_update(CLI::App& root);

} // namespace zrtool
