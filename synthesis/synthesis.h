#pragma once
// Everything the texture generator offers: statements, mutation, colouring, tutorial.

#include "synthesis/colouring.h"
#include "synthesis/mutation.h"
#include "synthesis/statements.h"
#include "synthesis/tutorial.h"
#include "synthesis/variablelist.h"
