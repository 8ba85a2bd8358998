; The installer of everysheet for Windows, made on Linux with makensis (scripts/build-windows):
;   makensis -DVERSION=0.1.0 -DPROGRAMS=DIR -DOUTFILE=everysheet-setup-0.1.0.exe everysheet.nsi
; DIR holds everysheet.exe, everysheet-cli.exe, LICENSE.txt and 使用说明.txt.
;
; For the current user by default, without administrator rights: the programs in
; %LOCALAPPDATA%\Programs\everysheet, the entries under HKCU. For all users with /AllUsers, run
; as administrator: %ProgramFiles%\everysheet and HKLM. /AddToPath (or the component in the
; dialog) puts the folder on that user's (or the system's) PATH. /S installs silently.
; "Open with" lists the window for .xls, .xlsx and .xlsm; the default program stays as it was.
; The uninstaller, listed in Apps & features, removes every file and registry entry made here.
Unicode true
; 64-bit, as the programs are (and so the system's own folders and registry, not WOW64's).
Target amd64-unicode
ManifestSupportedOS all
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include StrFunc.nsh
!include WinMessages.nsh
!include x64.nsh
${StrStr}
${UnStrRep}

!define PRODUCT everysheet
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\everysheet"
!define PROGID "everysheet.workbook"
!define UNINSTALLER "everysheet-uninstall.exe"

Name "everysheet ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\everysheet"
BrandingText "everysheet ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 ProductName "everysheet"
VIAddVersionKey /LANG=2052 FileDescription "everysheet 安装程序"
VIAddVersionKey /LANG=2052 FileVersion "${VERSION}"
VIAddVersionKey /LANG=2052 LegalCopyright "Copyright (c) 2027 the everysheet developers (MIT License)"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_LICENSE "${PROGRAMS}\LICENSE.txt"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\everysheet.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

Var AllUsers

!macro OpenWithType TYPE
  WriteRegStr SHCTX "Software\Classes\${TYPE}\OpenWithProgids" "${PROGID}" ""
  WriteRegStr SHCTX "Software\Classes\Applications\everysheet.exe\SupportedTypes" "${TYPE}" ""
!macroend

; Which user's entries: HKCU and the user's folders, or HKLM and everybody's.
!macro UseInstallMode
  SetRegView 64
  ${If} $AllUsers == 1
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
!macroend

; SHCTX is HKLM for all users, HKCU for one; the user's PATH lives in HKCU\Environment, the
; system's elsewhere.
!macro EnvironmentKey KEY_VAR
  ${If} $AllUsers == 1
    StrCpy ${KEY_VAR} "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
  ${Else}
    StrCpy ${KEY_VAR} "Environment"
  ${EndIf}
!macroend

Section "everysheet（必需）" SecMain
  SectionIn RO
  !insertmacro UseInstallMode
  SetOutPath "$INSTDIR"
  File "${PROGRAMS}\everysheet.exe"
  File "${PROGRAMS}\everysheet-cli.exe"
  File "${PROGRAMS}\LICENSE.txt"
  File "${PROGRAMS}\使用说明.txt"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortCut "$SMPROGRAMS\everysheet.lnk" "$INSTDIR\everysheet.exe" "" "$INSTDIR\everysheet.exe" 0

  ; "Open with": the program and a ProgID that the three types list beside their default, which
  ; is not touched.
  WriteRegStr SHCTX "Software\Classes\${PROGID}" "" "Excel 工作簿（everysheet）"
  WriteRegStr SHCTX "Software\Classes\${PROGID}" "FriendlyTypeName" "Excel 工作簿"
  WriteRegStr SHCTX "Software\Classes\${PROGID}\DefaultIcon" "" "$INSTDIR\everysheet.exe,0"
  WriteRegStr SHCTX "Software\Classes\${PROGID}\shell\open" "FriendlyAppName" "everysheet"
  WriteRegStr SHCTX "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\everysheet.exe" "%1"'
  WriteRegStr SHCTX "Software\Classes\Applications\everysheet.exe" "FriendlyAppName" "everysheet"
  WriteRegStr SHCTX "Software\Classes\Applications\everysheet.exe\shell\open\command" "" '"$INSTDIR\everysheet.exe" "%1"'
  !insertmacro OpenWithType .xls
  !insertmacro OpenWithType .xlsx
  !insertmacro OpenWithType .xlsm

  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "everysheet"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "the everysheet developers"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\everysheet.exe,0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "AllUsers" $AllUsers
  ${GetSize} "$INSTDIR" "/S=0K" $R0 $R1 $R2
  IntFmt $R0 "0x%08X" $R0
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" "$R0"
SectionEnd

Section /o "把命令行程序 everysheet-cli 加入 PATH" SecPath
  !insertmacro EnvironmentKey $R9
  ${If} $AllUsers == 1
    ReadRegStr $R0 HKLM $R9 "Path"
  ${Else}
    ReadRegStr $R0 HKCU $R9 "Path"
  ${EndIf}
  ; makensis' strings hold 1024 characters: a longer PATH is left as it is, never cut.
  StrLen $R1 $R0
  StrLen $R2 $INSTDIR
  IntOp $R1 $R1 + $R2
  ${If} $R1 >= 1000
    DetailPrint "PATH 太长，没有修改；请手动把 $INSTDIR 加入 PATH"
    MessageBox MB_ICONEXCLAMATION "PATH 太长，安装程序没有修改它；请手动把 $INSTDIR 加入 PATH。" /SD IDOK
    Return
  ${EndIf}
  ${StrStr} $R3 ";$R0;" ";$INSTDIR;"
  ${If} $R3 != ""
    Return
  ${EndIf}
  ${If} $R0 == ""
    StrCpy $R0 "$INSTDIR"
  ${Else}
    StrCpy $R0 "$R0;$INSTDIR"
  ${EndIf}
  ${If} $AllUsers == 1
    WriteRegExpandStr HKLM $R9 "Path" $R0
  ${Else}
    WriteRegExpandStr HKCU $R9 "Path" $R0
  ${EndIf}
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "AddedToPath" 1
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=2000
SectionEnd

Function .onInit
  StrCpy $AllUsers 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/AllUsers" $R1
  ${IfNot} ${Errors}
    UserInfo::GetAccountType
    Pop $R1
    ${If} $R1 != "Admin"
      MessageBox MB_ICONSTOP "为所有用户安装需要以管理员身份运行安装程序。" /SD IDOK
      SetErrorLevel 740
      Quit
    ${EndIf}
    StrCpy $AllUsers 1
    StrCpy $INSTDIR "$PROGRAMFILES64\everysheet"
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/AddToPath" $R1
  ${IfNot} ${Errors}
    SectionGetFlags ${SecPath} $R1
    IntOp $R1 $R1 | ${SF_SELECTED}
    SectionSetFlags ${SecPath} $R1
  ${EndIf}
  !insertmacro UseInstallMode
FunctionEnd

Function un.onInit
  ; The uninstaller was written into the folder it removes; the entry under HKLM says whether
  ; that was for all users.
  SetRegView 64
  StrCpy $AllUsers 0
  ReadRegStr $R0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $R0 == $INSTDIR
    UserInfo::GetAccountType
    Pop $R1
    ${If} $R1 != "Admin"
      MessageBox MB_ICONSTOP "卸载为所有用户安装的 everysheet 需要以管理员身份运行。" /SD IDOK
      SetErrorLevel 740
      Quit
    ${EndIf}
    StrCpy $AllUsers 1
  ${EndIf}
  !insertmacro UseInstallMode
FunctionEnd

Section "Uninstall"
  !insertmacro UseInstallMode
  ReadRegDWORD $R0 SHCTX "${UNINSTALL_KEY}" "AddedToPath"
  ${If} $R0 == 1
    !insertmacro EnvironmentKey $R9
    ${If} $AllUsers == 1
      ReadRegStr $R1 HKLM $R9 "Path"
    ${Else}
      ReadRegStr $R1 HKCU $R9 "Path"
    ${EndIf}
    StrLen $R2 $R1
    ${If} $R2 < 1020
      ; The entry out, wherever it stands, with one of its separators.
      ${UnStrRep} $R1 ";$R1;" ";$INSTDIR;" ";"
      StrCpy $R1 $R1 "" 1
      StrCpy $R1 $R1 -1
      ${If} $AllUsers == 1
        WriteRegExpandStr HKLM $R9 "Path" $R1
      ${ElseIf} $R1 == ""
        DeleteRegValue HKCU $R9 "Path"
      ${Else}
        WriteRegExpandStr HKCU $R9 "Path" $R1
      ${EndIf}
      SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=2000
    ${EndIf}
  ${EndIf}

  Delete "$SMPROGRAMS\everysheet.lnk"
  DeleteRegValue SHCTX "Software\Classes\.xls\OpenWithProgids" "${PROGID}"
  DeleteRegValue SHCTX "Software\Classes\.xlsx\OpenWithProgids" "${PROGID}"
  DeleteRegValue SHCTX "Software\Classes\.xlsm\OpenWithProgids" "${PROGID}"
  DeleteRegKey /ifempty SHCTX "Software\Classes\.xls\OpenWithProgids"
  DeleteRegKey /ifempty SHCTX "Software\Classes\.xlsx\OpenWithProgids"
  DeleteRegKey /ifempty SHCTX "Software\Classes\.xlsm\OpenWithProgids"
  DeleteRegKey /ifempty SHCTX "Software\Classes\.xls"
  DeleteRegKey /ifempty SHCTX "Software\Classes\.xlsx"
  DeleteRegKey /ifempty SHCTX "Software\Classes\.xlsm"
  DeleteRegKey SHCTX "Software\Classes\${PROGID}"
  DeleteRegKey SHCTX "Software\Classes\Applications\everysheet.exe"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"

  Delete "$INSTDIR\everysheet.exe"
  Delete "$INSTDIR\everysheet-cli.exe"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\使用说明.txt"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
SectionEnd
