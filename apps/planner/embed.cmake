# Puts rhofac.js inside the planner page, so that the page is one file
# that works from file:// with nothing fetched.
file(READ ${SCRIPT} script)
# A script's text must not close its element early.
string(REPLACE "</script" "<\\/script" script "${script}")
file(READ ${PAGE} page)
string(REPLACE "/*@RHOFAC_JS@*/" "${script}" page "${page}")
file(WRITE ${OUTPUT} "${page}")
