// The commands of the `editor_harness` program (editor_harness.cpp), one per
// file in this folder: each takes the command's own name as argv[0].
#pragma once

int editor_harness_frame(int argc, char** argv);
int editor_harness_models(int argc, char** argv);
int editor_harness_anim(int argc, char** argv);
int editor_harness_rollback(int argc, char** argv);
int editor_harness_voice(int argc, char** argv);
int editor_harness_vfx(int argc, char** argv);
