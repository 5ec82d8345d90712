#pragma once
// The settings dialog of a compressor: one row per setting, OK and Cancel.

#include "media/videocompressor.h"

class QString;
class QWidget;

namespace media {

// Shows the settings modally over `owner`; OK stores the edited values in `settings`.
// True when the user confirmed.
bool showPropertyFrame(QWidget *owner, const QString &caption, std::vector<EncoderSetting> &settings);

} // namespace media
