import{s as o}from"./settings-cebgxzdo.js";document.title=o;
