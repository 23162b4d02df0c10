# Sources of snip_editor (frmEdit) are listed here.
