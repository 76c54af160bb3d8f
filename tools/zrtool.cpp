// zrtool: looks at, checks, repairs and moves the records of zr data files and
// their index files from the command line.
#include <iostream>

#include "commands.h"
#include "common.h"

#ifndef ZRTOOL_VERSION
// Stands in only when the build does not define the macro; a definition from outside must be a
// string, since it is appended to a std::string below.
#define ZRTOOL_VERSION "unknown"
#endif

int main(int argc, char** argv) {
    using namespace zrtool;
    std::ios::sync_with_stdio(false);
    CLI::App app{"zrtool: look at, check, repair, load and move the records of zr data files and index files"};
    app.name("zrtool");
    app.require_subcommand(1, 1);
    app.set_version_flag("--version", std::string("zrtool ") + ZRTOOL_VERSION + " (files of version 2.0)");
    app.footer(
        "Exit status: 0 done (check: clean), 1 failed or damaged, 2 wrong usage.\n"
        "Run zrtool SUBCOMMAND --help for the options of each, or see zrtool(1).");
    const Subcommand subs[] = {add_info(app),    add_dump(app),    add_create(app),   add_load(app),
                               add_check(app),   add_repair(app),  add_purge(app),    add_compact(app),
                               add_export(app),  add_import(app),  add_tree(app),     add_locks(app),
                               add_index(app),   add_get(app),     add_delete(app),   add_undelete(app),
                               add_update(app)};
    // Without a word: what there is to do, as --help says it, and the exit of
    // a command line that names nothing to do.
    if (argc < 2) {
        std::cerr << app.help();
        return kExitUsage;
    }
    // A first word that is no subcommand and no option is named as such.
    if (argc > 1 && argv[1][0] != '-') {
        bool known = false;
        for (const Subcommand& s : subs) known = known || s.app->check_name(argv[1]);
        if (!known) {
            std::cerr << "zrtool: unknown subcommand " << argv[1] << "; the subcommands are";
            for (const Subcommand& s : subs) std::cerr << ' ' << s.app->get_name();
            std::cerr << "\nRun with --help for more information.\n";
            return kExitUsage;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version end with 0; every refused command line with 2.
        const int rc = app.exit(e);
        return rc == 0 ? kExitOk : kExitUsage;
    }
    for (const Subcommand& s : subs) {
        if (!s.app->parsed()) continue;
        try {
            const int rc = s.run();
            std::cout.flush();
            return rc;
        } catch (const Failure& f) {
            std::cout.flush();
            note(f.what());
            if (f.code == kExitUsage) std::cerr << "Run with --help for more information.\n";
            return f.code;
        } catch (const zr::error& e) {
            std::cout.flush();
            note(failure_text(e));
            return kExitFailed;
        } catch (const std::exception& e) {
            std::cout.flush();
            note(e.what());
            return kExitFailed;
        }
    }
    return kExitUsage;
}
