#pragma once

#include "storage/configdocument.h"

#include <QString>

// Start-up globals: the configuration document (made by main, loaded by loadSettings, written at
// every accepted close), the About box's text and the configuration file's name.
extern ConfigDocument *configuration;
extern QString aboutText;
extern QString configurationFileName;

// The configuration file's path: the home folder, "/" unless it already ends with one, and
// configurationFileName.
QString configurationFilePath();

// Expands the About text and reads the configuration file into `configuration`. Call once,
// before the application object exists. False when the file is missing or unreadable.
bool loadSettings();

// Writes `configuration` to the configuration file.
bool saveSettings();
