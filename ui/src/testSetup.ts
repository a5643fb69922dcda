// Every unit test runs with the drive modules registered, as the application does.
import './drives'
