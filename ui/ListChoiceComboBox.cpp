// The field of the combo box marks the time it spends handling keys and focus changes; an
// activation raised meanwhile came from the field, not from the list.
//
// On Linux Qt's own accessible combo box gives its current text as its name (a label is meant
// to be found through a relation), so a screen reader called both boxes "512" or "移動". This
// box speaks its accessible name as its name and its text as its value.
#include "ListChoiceComboBox.h"

#include "CompactComboStyle.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScopedValueRollback>
#include <QValidator>

#include <algorithm>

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

namespace {

bool breaksLine(QChar c)
{
    return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar(0x85) ||
           c == QChar(QChar::LineSeparator) || c == QChar(QChar::ParagraphSeparator);
}

// Keeps the field on one line, whatever is pasted, dropped or set into it: each run of line
// breaks inside the text becomes one space, and those at its start and end are dropped. The
// line edit runs it on every change, set by the program or made by the user.
class OneLineValidator : public QValidator
{
public:
    using QValidator::QValidator;

    State validate(QString& input, int& cursor) const override
    {
        if (std::none_of(input.cbegin(), input.cend(), breaksLine))
            return Acceptable;
        QString line;
        int cursorInLine = 0;
        bool inBreak = false;
        for (qsizetype i = 0; i <= input.size(); ++i) {
            if (i == cursor)
                cursorInLine = int(line.size()) + (inBreak && !line.isEmpty() ? 1 : 0);
            if (i == input.size())
                break;
            const QChar c = input.at(i);
            if (breaksLine(c)) {
                inBreak = true;
                continue;
            }
            if (inBreak && !line.isEmpty())
                line += u' ';
            inBreak = false;
            line += c;
        }
        input = line;
        cursor = qMin(cursorInLine, int(line.size()));
        return Acceptable;
    }
};

class NamedComboBoxAccessible : public QAccessibleWidget
{
public:
    explicit NamedComboBoxAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox)
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value ||
            (kind == QAccessible::Name && box()->accessibleName().isEmpty()))
            return box()->currentText();
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = box()->isEditable();
        state.expandable = true;
        state.expanded = box()->view() != nullptr && box()->view()->isVisible();
        return state;
    }
    QStringList actionNames() const override
    {
        return QAccessibleWidget::actionNames() << showMenuAction();
    }
    void doAction(const QString& name) override
    {
        if (name == showMenuAction())
            box()->showPopup();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* namedComboBoxFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String(ListChoiceComboBox::staticMetaObject.className()) &&
        object != nullptr && object->isWidgetType())
        return new NamedComboBoxAccessible(static_cast<QComboBox*>(object));
    return nullptr;
}

} // namespace

ListChoiceComboBox::ListChoiceComboBox(QWidget* parent)
    : QComboBox(parent), m_field(new FieldEdit(this))
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(namedComboBoxFactory);
        return true;
    }();
    (void)factoryInstalled;

    // Giving the box its field makes it editable; setEditable(true) would first build a field
    // of its own and the list's popup, only to throw the field away, which costs the window's
    // start a few milliseconds per box.
    setLineEdit(m_field);
    // Only after the field: a style change makes QComboBox build the list's popup and choose its
    // item painter from the box as it is then. A box not yet editable gets the menu's painter,
    // whose items are far wider than the list, so a click on an item's middle fell outside the
    // list and chose nothing, and the list stayed open.
    setStyle(new CompactComboStyle(this));
    m_field->setValidator(new OneLineValidator(m_field));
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
