; The Windows installer of Corvana Dadir, built by makensis on Linux (packaging/windows/CMakeLists.txt
; passes the defines below). Per user: the program goes to %LOCALAPPDATA%\Programs\Corvana Dadir
; and every key to HKCU, so no administrator rights are asked for. /S installs silently (updates);
; /D=FOLDER (last on the command line) picks another folder.
;
;   makensis -DVERSION=1.0.0 -DVERSION_NUMERIC=1.0.0.0 -DAPP_EXE=... -DLOADER_DLL=... -DCLI_EXE=...
;            -DOUTFILE=.../CorvanaDadir-1.0.0-setup.exe -DPLUGIN_DIR=<folder of console_plugin.dll> installer.nsi

!ifndef VERSION | VERSION_NUMERIC | APP_EXE | LOADER_DLL | CLI_EXE | OUTFILE | PLUGIN_DIR
  !error "VERSION, VERSION_NUMERIC, APP_EXE, LOADER_DLL, CLI_EXE, OUTFILE and PLUGIN_DIR must be defined"
!endif

; A 64-bit installer for the 64-bit app: it sees the registry and the folders as the app does.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define PRODUCT "Corvana Dadir"
!define IDENTIFIER "com.corvana.arena.client"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
; Where an installed WebView2 runtime keeps its version ("pv"): the machine-wide install (in the
; registry's 32-bit view, WOW6432Node, where it writes on 64-bit Windows) or a per-user one.
!define RUNTIME_KEY "Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define RUNTIME_URL "https://developer.microsoft.com/microsoft-edge/webview2/"
; The oldest runtime the app accepts (the same minimum as the shell's).
!define RUNTIME_MIN_MAJOR 101

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An update or a second install goes where the first one went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION_NUMERIC}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PRODUCT}"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

; Debian's NSIS has no 64-bit nsDialogs, which the welcome and finish pages need.
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Writes $0 and a line end to the standard error of the process, when it has one (a silent
; install started from a console or by a script); a Start-menu or Explorer start has none.
!addplugindir /amd64-unicode "${PLUGIN_DIR}"
!macro PRINT_LINE_FUNCTION PREFIX
Function ${PREFIX}PrintLine
  console_plugin::line "$0"
FunctionEnd
!macroend
!insertmacro PRINT_LINE_FUNCTION ""
!insertmacro PRINT_LINE_FUNCTION "un."

; Sets $0 to what the player must install for the app to start, or to "" when the installed
; WebView2 runtime will do.
Function CheckRuntime
  Push $1
  Push $2
  Push $3
  SetRegView 32
  ReadRegStr $1 HKLM "${RUNTIME_KEY}" "pv"
  SetRegView default
  ${If} $1 == ""
  ${OrIf} $1 == "0.0.0.0"
    ReadRegStr $1 HKCU "${RUNTIME_KEY}" "pv"
  ${EndIf}
  ${If} $1 == ""
  ${OrIf} $1 == "0.0.0.0"
    StrCpy $0 "${PRODUCT} needs the Microsoft Edge WebView2 Runtime (version ${RUNTIME_MIN_MAJOR} or later), which is not installed. Install the Evergreen WebView2 Runtime from ${RUNTIME_URL}"
  ${Else}
    ; The major version: the digits before the first dot (anything else counts as 0).
    StrCpy $2 0
    ${Do}
      StrCpy $3 $1 1 $2
      ${IfThen} $3 == "." ${|} ${ExitDo} ${|}
      ${IfThen} $3 == "" ${|} ${ExitDo} ${|}
      IntOp $2 $2 + 1
    ${Loop}
    StrCpy $3 $1 $2
    ${If} $3 < ${RUNTIME_MIN_MAJOR}
      StrCpy $0 "${PRODUCT} needs the Microsoft Edge WebView2 Runtime version ${RUNTIME_MIN_MAJOR} or later; version $1 is installed. Update it, or install the Evergreen WebView2 Runtime from ${RUNTIME_URL}"
    ${Else}
      StrCpy $0 ""
    ${EndIf}
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
FunctionEnd

; Puts SOURCE in place as $INSTDIR\NAME. A copy still running (an update started by the app
; itself) cannot be overwritten but can be renamed: it is moved aside and removed next time.
!macro PUT_FILE SOURCE NAME
  Delete "$INSTDIR\${NAME}.old"
  ${If} ${FileExists} "$INSTDIR\${NAME}"
    Delete "$INSTDIR\${NAME}"
    ${If} ${FileExists} "$INSTDIR\${NAME}"
      Rename "$INSTDIR\${NAME}" "$INSTDIR\${NAME}.old"
    ${EndIf}
  ${EndIf}
  ClearErrors
  File "/oname=${NAME}" "${SOURCE}"
  ${If} ${Errors}
    StrCpy $0 "${NAME} could not be written to $INSTDIR: close ${PRODUCT} and run the setup again."
    Call PrintLine
    MessageBox MB_OK|MB_ICONSTOP "$0" /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
!macroend

Section "${PRODUCT}" Main
  SectionIn RO
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  SetOverwrite on
  !insertmacro PUT_FILE "${APP_EXE}" "corvana-dadir.exe"
  !insertmacro PUT_FILE "${LOADER_DLL}" "WebView2Loader.dll"
  !insertmacro PUT_FILE "${CLI_EXE}" "corvana-dadir-cli.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\corvana-dadir.exe" "" "$INSTDIR\corvana-dadir.exe" 0

  ; "Apps & features" lists the app from this key.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\corvana-dadir.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $1 $2 $3
  IntFmt $1 "0x%08X" $1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$1"

  ; Installed either way (an update must not depend on it), and the player is told what is missing.
  Call CheckRuntime
  ${If} $0 != ""
    DetailPrint "$0"
    Call PrintLine
    ${IfNot} ${Silent}
      MessageBox MB_YESNO|MB_ICONEXCLAMATION "$0$\r$\n$\r$\nOpen the download page now?" IDNO +2
        ExecShell "open" "${RUNTIME_URL}"
    ${EndIf}
  ${EndIf}
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  ; A running app holds its program: nothing is removed then, so nothing is left half-removed.
  Delete "$INSTDIR\corvana-dadir.exe"
  ${If} ${FileExists} "$INSTDIR\corvana-dadir.exe"
    StrCpy $0 "${PRODUCT} is running: close it and uninstall again."
    Call un.PrintLine
    MessageBox MB_OK|MB_ICONSTOP "$0" /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
  Delete "$INSTDIR\corvana-dadir.exe.old"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\WebView2Loader.dll.old"
  Delete "$INSTDIR\corvana-dadir-cli.exe"
  Delete "$INSTDIR\corvana-dadir-cli.exe.old"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: files the player put there stay. So does %LOCALAPPDATA%\Programs, which
  ; the setup may have made, when other programs live there.
  RMDir "$INSTDIR"
  RMDir "$LOCALAPPDATA\Programs"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The player's data (%LOCALAPPDATA%\${IDENTIFIER}: results, settings, the web view's storage)
  ; is not the installer's and stays.
SectionEnd
