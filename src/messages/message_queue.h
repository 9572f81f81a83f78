// The message queue as the player thread sees it.
#pragma once

constexpr int kMessageField = 10;  // 9 characters and the terminating NUL

struct MessageRequest {
  char id[kMessageField];
  char language[kMessageField];
  bool failure;  // a failure prompt: heard whole, whatever is queued after it
};

// A failure said (upd029, upd023): no later flush cuts it or drops it. ("upd019", the run
// stopping, is also said when the user declines: a key may cut it.)
bool IsFailurePrompt(const char* id);

void InitMessageQueue();
// The language a request made without one is said in.
void CopyDefaultLanguage(char (&language)[kMessageField]);
// Waits for the next request and takes it, raising the go flag.
MessageRequest TakeRequest();
// False once a flush has asked the message being decoded to stop.
bool MessageGoing();
// The player has finished with the request it took (said, cut short or not found).
void MessageDone();
