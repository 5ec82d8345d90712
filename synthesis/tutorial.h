#pragma once

#include <QString>

// The HTML page of the programming tutorial, with the product name put in.
QString programmingTutorialHtml();
