# fish completion for vorlane: its options; files are offered as for any command.
complete -c vorlane -s h -l help -d 'Show the usage and exit'
complete -c vorlane -s v -l verbose -d 'Say what is decided for each file'
complete -c vorlane -l wait -d 'Keep running to take files (the menu bar, or headless)'
complete -c vorlane -l version -d 'Show the version and exit'
