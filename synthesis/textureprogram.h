#pragma once
// A texture program is plain text in the texture language; statements end with ";"
// and generated programs put CR LF before every statement but the first.

#include <QString>

using TextureProgram = QString;
