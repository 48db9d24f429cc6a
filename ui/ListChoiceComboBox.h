// An editable drop-down combo box that tells a choice from its list apart from typing.
// QComboBox::activated also fires when Enter is pressed in the field, or the field loses the
// focus, while its text matches an item; chosenFromList fires only for a real choice: an item
// picked in the opened list, by mouse or keyboard, or stepped to with the arrow keys or the
// wheel. Typed text is never added to the list. Screen readers hear its accessible name as its
// name and its text as its value. Its text is always one line: line breaks that a paste, a drop
// or the program bring in become spaces between the lines (none at the ends).
#pragma once

#include <QComboBox>

class ListChoiceComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit ListChoiceComboBox(QWidget* parent = nullptr);

    // Puts the text into the field; when it is one of the items, that item becomes current,
    // so the arrow keys step on from there.
    void setFieldText(const QString& text);

signals:
    void chosenFromList();

private:
    class FieldEdit;
    FieldEdit* m_field;
};
