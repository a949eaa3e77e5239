// How a running note is reached: by a later start in its folder, which asks
// it to come forward, and by the launcher, which hides, shows or closes it.
// Each note listens on a unix socket in a folder only its user can enter,
// and obeys only its own user; a command is one short line.
#pragma once

#include <cstdint>

// Asks the note of the current folder to come forward. True when a note of
// this user took the request; `tries` more than 1 waits for a note that
// holds the folder but does not listen yet.
bool note_socket_knock(int tries);

// Listens for the current folder, replacing whatever socket is there: the
// caller has decided that this note is the folder's. Without a private
// socket folder the note runs unreachable, after one line on stderr.
void note_socket_listen();

// papyro --send COMMAND [FOLDER]: sends the command to the note of FOLDER,
// or to every running note of the user, and prints each note's answer
// ("shown" or "hidden") on a line. After `close` it waits, for a while, for
// the note to end. 0 when every note reached did as asked (none running is
// no error); 1 when one did not answer or end in time; 2 for an unknown
// command.
int32_t note_send(const char* command, const char* folder);
