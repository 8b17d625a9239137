// A host command whose output is not in the layout its parser reads (df
// without its byte counts, ps without the headings of its columns) is
// refused rather than misread: its table stays empty, and one operational
// log line names the command, again only once its output was read in
// between.
#pragma once

class LayoutRefusal {
public:
    explicit constexpr LayoutRefusal(const char* command) : command_(command) {}

    // The output was refused: logged unless it already was.
    void refused();
    // The output was read: a later refusal is logged again.
    void accepted() { reported_ = false; }

private:
    const char* command_;
    bool reported_ = false;
};
