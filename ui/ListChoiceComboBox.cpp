// The field of the combo box marks the time it spends handling keys and focus changes; an
// activation raised meanwhile came from the field, not from the list.
#include "ListChoiceComboBox.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScopedValueRollback>

class ListChoiceComboBox::FieldEdit : public QLineEdit
{
public:
    using QLineEdit::QLineEdit;

    bool isHandlingInput() const { return m_handlingInput; }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        const QScopedValueRollback guard(m_handlingInput, true);
        QLineEdit::keyPressEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        const QScopedValueRollback guard(m_handlingInput, true);
        QLineEdit::focusOutEvent(event);
    }
    void inputMethodEvent(QInputMethodEvent* event) override
    {
        const QScopedValueRollback guard(m_handlingInput, true);
        QLineEdit::inputMethodEvent(event);
    }

private:
    bool m_handlingInput = false;
};

ListChoiceComboBox::ListChoiceComboBox(QWidget* parent)
    : QComboBox(parent), m_field(new FieldEdit(this))
{
    setEditable(true);
    setLineEdit(m_field);
    setInsertPolicy(QComboBox::NoInsert);
    // No completion: the field holds exactly what the user typed.
    setCompleter(nullptr);
    connect(this, &QComboBox::activated, this, [this] {
        if (!m_field->isHandlingInput())
            emit chosenFromList();
    });
}

void ListChoiceComboBox::setFieldText(const QString& text)
{
    setCurrentIndex(findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
    setEditText(text);
}
