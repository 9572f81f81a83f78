// The click every key press makes: a short square wave on the click queue, heard between the
// blocks of a message.
#pragma once

void KeyClick();
