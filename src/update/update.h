// The update run: what the disc offers, the spoken menus and the writing itself.
#pragma once

void RunUpdate();
