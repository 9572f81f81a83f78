// Which run the disc starts, in which prompt language, and every prompt that run can say
// with the file each prompt language plays.
#pragma once

#include "disc_files.h"
#include "report.h"

void CheckDisc(const CheckOptions& options, DiscReport* report);
