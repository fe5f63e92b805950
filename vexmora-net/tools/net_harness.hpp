#pragma once
// The commands of `net_harness`, one per file in this folder. Each gets the
// command line from its own name on: argv[0] is the command, argv[1] its
// first argument.
int net_harness_quic(int argc, char** argv);
int net_harness_relay(int argc, char** argv);
int net_harness_session(int argc, char** argv);
int net_harness_token(int argc, char** argv);
int net_harness_wire(int argc, char** argv);
