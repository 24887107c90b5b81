# Functions described on another function's page: NAME.SECTION=PAGE.SECTION. Shared by the
# manual's build (TavroManPages.cmake) and its HTML rendering (RenderHtmlManual.cmake).
set(TAVRO_MAN_LINKS
  TavroFind.3=TavroFindAll.3
  TavroGetAppID.3=TavroSetAppID.3
  TavroWriteFile.3=TavroReadFile.3
  TavroWriteMem.3=TavroReadMem.3
  TavroTriDesDecrypt.3=TavroTriDesEncrypt.3)
