/*
 * Builds a modal form with one editor per encoder setting: a spin box when the setting has a
 * numeric range, a combo box when it has a list of choices. The edited values are copied back as
 * strings only when OK is pressed.
 */
#include "media/encodersettingsdialog.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>

#include <algorithm>

namespace media {

bool showPropertyFrame(QWidget *owner, const QString &caption, std::vector<EncoderSetting> &settings)
{
    QDialog dialog(owner);
    dialog.setWindowTitle(caption);
    auto *form = new QFormLayout(&dialog);
    std::vector<QWidget *> editors;
    for (const EncoderSetting &s : settings) {
        QWidget *editor;
        if (s.choices.empty()) {
            auto *spin = new QSpinBox(&dialog);
            spin->setRange(s.min, s.max);
            // Text that is not a number reads as 0, and QSpinBox clamps any value into the
            // setting's range.
            spin->setValue(QString::fromStdString(s.value).toInt());
            editor = spin;
        } else {
            auto *combo = new QComboBox(&dialog);
            for (const auto &c : s.choices)
                combo->addItem(QString::fromStdString(c.label), QString::fromStdString(c.value));
            // findData gives -1 when the stored value is not among the choices; std::max then
            // selects the first choice.
            combo->setCurrentIndex(std::max(0, combo->findData(QString::fromStdString(s.value))));
            editor = combo;
        }
        editor->setObjectName(QString::fromStdString(s.key));
        form->addRow(QString::fromStdString(s.label), editor);
        // Editors are kept in the same order as the settings, so index i leads back to settings[i]
        // after the dialog closes.
        editors.push_back(editor);
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    // Cancel, or closing the window, leaves every setting as it was.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    for (std::size_t i = 0; i < settings.size(); ++i) {
        if (auto *spin = qobject_cast<QSpinBox *>(editors[i]))
            settings[i].value = std::to_string(spin->value());
        else if (auto *combo = qobject_cast<QComboBox *>(editors[i]))
            settings[i].value = combo->currentData().toString().toStdString();
    }
    return true;
}

} // namespace media
