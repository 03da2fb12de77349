#pragma once
// The toolkit's own texts (standard buttons of message boxes and dialogs, the file
// dialog) in Chinese, whatever the user's locale: the program's texts are all Chinese.
#include <QString>

namespace morvane::gui {

// Where the system keeps the toolkit's translations.
QString QtTranslationsDir();

// Installs the toolkit's Chinese translation from dir in place of one installed before;
// needs the application object. Without a readable translation there, none stays
// installed and false is returned: the standard texts stay English and the program goes on.
bool InstallQtTranslation(const QString& dir = QtTranslationsDir());

} // namespace morvane::gui
