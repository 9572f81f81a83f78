// Spoken messages: the message queue and its player thread.
#pragma once

#include <sys/types.h>

int InitMessages();
// What a new message does with those queued before it: they are said first, or flushed (and
// the one playing cut off). A null `id` only flushes, or does nothing.
enum class Queued { kKeep, kFlush };
int PlayMessage(const char* id, const char* language, Queued queued);
int MessagesBusy();
// True while the player thread runs (it alone takes requests off the queue).
bool MessagePlayerRunning();
// The player thread's id once it runs, 0 before.
pid_t MessagePlayerThread();
// True while a request is queued or being played: the player has work.
bool MessageRequestsOpen();
// Requests the player has taken so far: it moves while messages are said.
unsigned MessagesTaken();
// The language folder PlayMessage uses when given none: the prompt language of the update
// (empty until the update's configuration sets it).
void SetDefaultLanguage(const char* language);
// The refusal of a disc (see trust/disc_trust.h): flushes what was queued and says it with
// sounds of the program's own.
void QueueRefusalSound();
// The sign of life of a long write (update/sign_of_life.h): two soft blips of the program's
// own, queued behind whatever is said.
void QueueSignOfLife();
