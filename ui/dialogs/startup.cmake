# Sources of snip_startup (frmSplash, frmAbout) are listed here.
