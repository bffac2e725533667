# A fresh data server home for scriptcheck: HOME receives etc/ from ETC,
# RJMBCATL/ from CATALOG and data/ with the members of CASES.
file(REMOVE_RECURSE ${HOME})
file(MAKE_DIRECTORY ${HOME}/etc ${HOME}/RJMBCATL ${HOME}/data/TESTCASE)
file(COPY ${ETC}/JKWMSENU ${ETC}/keyfiles.def DESTINATION ${HOME}/etc)
file(GLOB catalogue ${CATALOG}/*)
file(COPY ${catalogue} DESTINATION ${HOME}/RJMBCATL)
file(GLOB members ${CASES}/TESTCASE/*)
file(COPY ${members} DESTINATION ${HOME}/data/TESTCASE)
