#pragma once
// qlharvest's configuration subcommands: they read the configuration file
// "groups" of the working directory with readConfig, change it, and write
// it back with writeConfig (atomically, mode 0600), so that every line they
// do not change stays as writeConfig writes it. For headless machines, where
// no notebook or server dialog is at hand.
//
//   servers                                  the servers, their connections,
//                                            compression, groups, next article, skip flag
//   add-server HOST [--login USER] [--connections N] [--compress]
//                                            password from QL_NNTP_PASS, or asked for
//                                            without echo on a terminal; never an argument
//   remove-server HOST
//   add-group HOST GROUP... [--next N] [--cull KB]
//   remove-group HOST GROUP...
//   skip HOST GROUP / unskip HOST GROUP
//   set KEY VALUE                            a setting, checked as the notebook checks it
//   set Connections N --server HOST          a server's connections, 1 to 50
//   set Compress 0|1 --server HOST           COMPRESS DEFLATE asked of a server or not
//
// A wrong argument, an unknown key, a value that is not accepted or a server
// or group that is not there prints one line "qlharvest: ..." on standard
// error, leaves the file untouched and gives exit status 2. Every subcommand
// but servers holds the working directory's harvest lock while it reads and
// writes the file; while a harvest holds it, it prints that harvest's line
// ("another Quarlen harvest is running in DIR (process N)") and exits 2.

namespace ql {

// Runs the subcommand argv[1] on "groups" in the working directory and
// returns the exit status (0 done, 2 an error); -1 when argv[1] is not a
// subcommand (or absent), for the harvest to go on as before.
int runConfigCommand(int argc, char** argv);

}  // namespace ql
