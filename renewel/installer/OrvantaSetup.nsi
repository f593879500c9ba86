; OrvantaSetup.exe: Orvanta's Windows installer, made by makensis from the program folder of
; the Windows build (cmake/WindowsInstaller.cmake passes the defines below).
;   APP_DIR       the build's program folder (Orvanta.exe, Renewel.exe, orvanta.dm, ...)
;   FILE_VERSION  the programs' FileVersion, four numbers
;   OUT_FILE      where the installer is written
;   ICON_FILE     Orvanta's icon, for the installer and the uninstaller (optional)
; A per-user install: no administrator rights, %LOCALAPPDATA%\Programs\Orvanta unless /D=
; names another folder. /S installs silently; that is how the updater hands over.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define PRODUCT "Orvanta"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvanta"

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\Orvanta"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${FILE_VERSION}"

VIProductVersion "${FILE_VERSION}"
VIAddVersionKey /LANG=2052 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=2052 "CompanyName" "${PRODUCT}"
VIAddVersionKey /LANG=2052 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=2052 "FileVersion" "${FILE_VERSION}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${FILE_VERSION}"
VIAddVersionKey /LANG=2052 "LegalCopyright" "${PRODUCT}"

!define MUI_ABORTWARNING
!ifdef ICON_FILE
  !define MUI_ICON "${ICON_FILE}"
  !define MUI_UNICON "${ICON_FILE}"
!endif
!define MUI_FINISHPAGE_RUN "$INSTDIR\Orvanta.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

; The programs of the folder, one list for installing and removing.
!macro ProgramFiles action
  !insertmacro ${action} "Orvanta.exe"
  !if /FileExists "${APP_DIR}\Renewel.exe"
    !insertmacro ${action} "Renewel.exe"
  !endif
  !insertmacro ${action} "orvanta-check.exe"
  !insertmacro ${action} "orvanta-searchd.exe"
  !insertmacro ${action} "orvanta.dm"
!macroend
!macro InstallFile name
  File "${APP_DIR}\${name}"
!macroend
!macro RemoveFile name
  Delete "$INSTDIR\${name}"
!macroend

; A program that has just been ended (the updater ends Orvanta, then itself) holds its file
; for a moment: wait up to 20 s for it to go.
!macro WaitDeletable name
  StrCpy $1 0
  wait_${name}:
  IfFileExists "$INSTDIR\${name}" 0 gone_${name}
  ClearErrors
  Delete "$INSTDIR\${name}"
  IfErrors 0 gone_${name}
  IntOp $1 $1 + 1
  Sleep 250
  IntCmp $1 80 gone_${name} wait_${name} gone_${name}
  gone_${name}:
!macroend

Section "Orvanta" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  !insertmacro WaitDeletable "Orvanta.exe"
  !insertmacro WaitDeletable "Renewel.exe"
  !insertmacro ProgramFiles InstallFile
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  ; The Start-menu entry starts Orvanta in its own folder (SetOutPath above).
  CreateShortcut "$SMPROGRAMS\Orvanta.lnk" "$INSTDIR\Orvanta.exe" "" "$INSTDIR\Orvanta.exe" 0

  ; "Apps & features" lists per-user programs from HKCU.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${FILE_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Orvanta.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Uninstall"
  !insertmacro ProgramFiles RemoveFile
  ; Left from an installer that carried the updater, whichever this one is.
  Delete "$INSTDIR\Renewel.exe"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Orvanta.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; The updater starts the installer with /RESTART: Orvanta comes back at the end, the new one
; or, when the install failed, the one that is still there.
Function RestartAfterUpdate
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/RESTART" $R1
  IfErrors done
  IfFileExists "$INSTDIR\Orvanta.exe" 0 done
  SetOutPath "$INSTDIR"
  Exec '"$INSTDIR\Orvanta.exe"'
  done:
FunctionEnd

Function .onInstSuccess
  Call RestartAfterUpdate
FunctionEnd

Function .onInstFailed
  Call RestartAfterUpdate
FunctionEnd
