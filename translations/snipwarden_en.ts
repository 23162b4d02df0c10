<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>snip::UnsavedWork</name>
    <message numerus="yes">
        <source>%n snippet(s) were changed differently in this work and in the library, or changed on one side and deleted on the other: %1. Both versions are kept side by side.</source>
        <translation>
            <numerusform>%n snippet was changed differently in this work and in the library, or changed on one side and deleted on the other: %1. Both versions are kept side by side.</numerusform>
            <numerusform>%n snippets were changed differently in this work and in the library, or changed on one side and deleted on the other: %1. Both versions are kept side by side.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n snippet(s) it added are in the library already.</source>
        <translation>
            <numerusform>%n snippet it added is in the library already.</numerusform>
            <numerusform>%n snippets it added are in the library already.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n snippet(s) it added do not fit in the library, which holds at most %1.</source>
        <translation>
            <numerusform>%n snippet it added does not fit in the library, which holds at most %1.</numerusform>
            <numerusform>%n snippets it added do not fit in the library, which holds at most %1.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n change(s) it made to the snippets that were there (changes, deletions, a sort) cannot be applied, because the version of the library they were made on is gone.</source>
        <translation>
            <numerusform>%n change it made to the snippets that were there (changes, deletions, a sort) cannot be applied, because the version of the library they were made on is gone.</numerusform>
            <numerusform>%n changes it made to the snippets that were there (changes, deletions, a sort) cannot be applied, because the version of the library they were made on is gone.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 and %n more</source>
        <translation>
            <numerusform>%1 and %n more</numerusform>
            <numerusform>%1 and %n more</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n snippet(s) added: %1</source>
        <translation>
            <numerusform>%n snippet added: %1</numerusform>
            <numerusform>%n snippets added: %1</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n snippet(s) changed: %1</source>
        <translation>
            <numerusform>%n snippet changed: %1</numerusform>
            <numerusform>%n snippets changed: %1</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n snippet(s) deleted: %1</source>
        <translation>
            <numerusform>%n snippet deleted: %1</numerusform>
            <numerusform>%n snippets deleted: %1</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>snip::frmMain</name>
    <message numerus="yes">
        <source>The snippet library &quot;%1&quot; ends early, after %2 byte(s).</source>
        <translation>
            <numerusform>The snippet library &quot;%1&quot; ends early, after %2 byte.</numerusform>
            <numerusform>The snippet library &quot;%1&quot; ends early, after %2 bytes.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Of the %n snippet(s) it lists, </source>
        <translation>
            <numerusform>Of the %n snippet it lists, </numerusform>
            <numerusform>Of the %n snippets it lists, </numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n was read whole.</source>
        <translation>
            <numerusform>%n was read whole.</numerusform>
            <numerusform>%n were read whole.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n snippet(s) added</source>
        <translation>
            <numerusform>%n snippet added</numerusform>
            <numerusform>%n snippets added</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n snippet(s) changed</source>
        <translation>
            <numerusform>%n snippet changed</numerusform>
            <numerusform>%n snippets changed</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n snippet(s) deleted</source>
        <translation>
            <numerusform>%n snippet deleted</numerusform>
            <numerusform>%n snippets deleted</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n snippet(s) that the library does not hold</source>
        <translation>
            <numerusform>%n snippet that the library does not hold</numerusform>
            <numerusform>%n snippets that the library does not hold</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Beside the snippet library in &quot;%1&quot;, a sync tool has kept %n copy(ies) of it that another machine saved while the two were apart:</source>
        <translation>
            <numerusform>Beside the snippet library in &quot;%1&quot;, a sync tool has kept a copy of it that another machine saved while the two were apart:</numerusform>
            <numerusform>Beside the snippet library in &quot;%1&quot;, a sync tool has kept %n copies of it that another machine saved while the two were apart:</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n snippet(s) was/were changed there and here differently: %1.</source>
        <translation>
            <numerusform>%n snippet was changed there and here differently: %1.</numerusform>
            <numerusform>%n snippets were changed there and here differently: %1.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n snippet(s) you changed was/were deleted there: %1.</source>
        <translation>
            <numerusform>%n snippet you changed was deleted there: %1.</numerusform>
            <numerusform>%n snippets you changed were deleted there: %1.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n snippet(s) you deleted was/were changed there: %1.</source>
        <translation>
            <numerusform>%n snippet you deleted was changed there: %1.</numerusform>
            <numerusform>%n snippets you deleted were changed there: %1.</numerusform>
        </translation>
    </message>
</context>
</TS>
