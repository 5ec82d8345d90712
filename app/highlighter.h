#pragma once
// Colours the texture program in the editor: comments, numbers, keywords, built-in
// functions and predefined variables. Scans one block at a time and keeps no state
// between blocks.

#include <QSyntaxHighlighter>

class IPCodeHighlighter : public QSyntaxHighlighter
{
public:
    using QSyntaxHighlighter::QSyntaxHighlighter;

protected:
    void highlightBlock(const QString &text) override;
};
